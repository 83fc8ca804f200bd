#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace corvanel {

struct JsonObject;

// One JSON value: a text (UTF-8), an integer, a floating value or an object. Integers and
// floating values are distinct kinds and are written differently.
using JsonValue = std::variant<std::string, std::int64_t, double, JsonObject>;

// An object whose members keep the order in which they were added. Member names are UTF-8.
struct JsonObject {
  std::vector<std::pair<std::string, JsonValue>> members;
};

// The compact JSON text of `object`, as ZedOdor parses it:
// - no white space; members in their order, nothing sorted;
// - texts in double quotes with \" \\ \b \f \n \r \t, every other character below U+0020 or
//   above U+007E as \u and four lowercase hex digits (a surrogate pair above U+FFFF), so the
//   whole text is ASCII; an ill-formed UTF-8 sequence is written as U+FFFD;
// - integers in plain decimal;
// - floating values as shortest_double_text writes them (common/decimal_text.h), the bare words
//   NaN, Infinity and -Infinity included.
std::string compact_json_text(const JsonObject& object);

}  // namespace corvanel

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// One JSON value (RFC 8259) read from outside input. Numbers keep their text: the reader never
// converts a number with a fraction or an exponent (no floating-point reader is involved), and
// whole numbers are read by `whole_number` on request.
struct StrictJsonValue {
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::string text;  // a number's text as written; a string's decoded UTF-8
  std::vector<StrictJsonValue> items;
  // An object's members in the order written: member_names[i] names member_values[i].
  std::vector<std::string> member_names;
  std::vector<StrictJsonValue> member_values;

  // The member named `name` of an object; null when there is none or this is no object.
  const StrictJsonValue* find(std::string_view name) const;

  // A number written as a whole number (no fraction, no exponent) within -10^15..10^15; nothing
  // for anything else.
  std::optional<long long> whole_number() const;
};

// The most nested arrays and objects the reader accepts.
constexpr int STRICT_JSON_DEPTH_LIMIT = 16;

// Reads `text` as exactly one JSON value with optional white space around it. Nothing when the
// text is not well-formed JSON, when a string is not well-formed UTF-8 or holds an unpaired
// surrogate escape, when an object names a member twice, or when nesting goes deeper than
// STRICT_JSON_DEPTH_LIMIT. Never fails otherwise; its time and memory grow linearly with the
// text, which the caller limits.
std::optional<StrictJsonValue> read_strict_json(std::string_view text);

}  // namespace corvanel

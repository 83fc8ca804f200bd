#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::e2e {

// One parsed JSON value: what the end-to-end tests need to read the stand-in CoreFoundation's
// call log and the payload texts it records. Objects keep their members in the order written.
struct JsonValue {
  enum class Kind { null, boolean, number, string, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0.0;
  // For a string its decoded text (UTF-8); for a number the text as written.
  std::string text;
  std::vector<JsonValue> items;
  // For an object its members: member_names[i] names member_values[i].
  std::vector<std::string> member_names;
  std::vector<JsonValue> member_values;

  // The member named `name` of an object; null when there is none or this is no object.
  // The pointer is valid as long as this value is.
  const JsonValue* find(std::string_view name) const;

  // The member named `name`; throws std::runtime_error when there is none.
  const JsonValue& at(std::string_view name) const;

  bool is_null() const { return kind == Kind::null; }
};

// Parses one complete JSON text (surrounding white space allowed). Throws std::runtime_error,
// naming the offset, when the text is not well-formed JSON.
JsonValue parse_json(std::string_view text);

}  // namespace corvanel::e2e

#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvanel {

// The value of `text` when it is 1 to `most_digits` decimal digits and nothing else (no sign, no
// blanks); nothing for any other text. Requires most_digits <= 18.
std::optional<long long> decimal_digits_value(std::string_view text, std::size_t most_digits);

// A TCP or UDP port number written as 1 to 5 decimal digits, 0 to 65535; nothing for any other
// text. (0, "any free port", is for the caller to refuse where it means nothing.)
std::optional<int> parse_port_number(std::string_view text);

}  // namespace corvanel

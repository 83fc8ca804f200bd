#pragma once

#include <optional>
#include <string_view>

namespace corvanel::tools {

// A TCP port number written as 1 to 5 decimal digits, 0 to 65535; nothing for any other text.
std::optional<int> parse_port_number(std::string_view text);

}  // namespace corvanel::tools

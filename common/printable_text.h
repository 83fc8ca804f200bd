#pragma once

#include <string>
#include <string_view>

namespace corvanel {

// Outside text as the program shows it, on the panels, in the event log and in the EFB row.

// `text` as it can be shown on a terminal or in a log line: well-formed UTF-8 (each ill-formed
// part becomes U+FFFD) with no control character. A backslash becomes "\\"; line feed, carriage
// return and tab become "\n", "\r" and "\t"; every other character below U+0020, and U+007F,
// becomes "\x" and two lowercase hexadecimal digits; U+0080 to U+009F become "\u" and four.
// Text without any of these is returned unchanged.
std::string printable_text(std::string_view text);

// host + ":" + port in decimal, the host as printable_text shows it and otherwise as given (an
// IPv6 address without brackets).
std::string endpoint_text(std::string_view host, int port);

}  // namespace corvanel

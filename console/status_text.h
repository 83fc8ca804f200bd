#pragma once

#include <string>
#include <string_view>

namespace corvanel {

// The status words the program reports, shared by the panels and the event log.

// The ZedOdor row of every connection panel.
constexpr std::string_view NOTIFICATION_CHANNEL_READY = "Notification channel ready";
// The PSX row after a lost connection, during the pause before the next attempt.
constexpr std::string_view RECONNECTING = "Reconnecting";
// The ZedOdor row once posts go out; the panels follow it with the clock text of the last post.
constexpr std::string_view POSTING_NOTIFICATIONS = "Posting notifications";
// The last line written after an interrupt.
constexpr std::string_view STOPPED = "Stopped.";

// `text` as it can be shown on a terminal or in a log line: well-formed UTF-8 (each ill-formed
// part becomes U+FFFD) with no control character. A backslash becomes "\\"; line feed, carriage
// return and tab become "\n", "\r" and "\t"; every other character below U+0020, and U+007F,
// becomes "\x" and two lowercase hexadecimal digits; U+0080 to U+009F become "\u" and four.
// Text without any of these is returned unchanged.
std::string printable_text(std::string_view text);

// host + ":" + port in decimal, the host as printable_text shows it and otherwise as given (an
// IPv6 address without brackets).
std::string endpoint_text(std::string_view host, int port);

// "Corvanel macOS v" + the version's major and minor numbers: the program as the connection panel
// and the event log name it.
std::string program_title();

// "Connected (" + host + ":" + port + ")", host:port as endpoint_text shows it.
std::string psx_connected_status(std::string_view host, int port);

// "Connecting to " + host + ":" + port: a connection attempt is under way.
std::string connecting_status(std::string_view host, int port);

// "Waiting for " + host + ":" + port: the last attempt failed and the next one is due.
std::string waiting_status(std::string_view host, int port);

}  // namespace corvanel

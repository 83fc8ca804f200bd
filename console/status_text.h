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

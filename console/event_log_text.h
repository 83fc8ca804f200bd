#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/connection_loss.h"

namespace corvanel {

// The texts of the event log: one line per event, the UTC time first. Every function only builds
// text; the time is passed in.

// `utc_epoch_seconds` as the UTC date and time in ISO 8601 with a "Z", 20 characters:
// 1797368589 gives "2026-12-15T21:03:09Z". Valid for the years 0000 to 9999.
std::string iso8601_utc_text(std::int64_t utc_epoch_seconds);

// One log line: the time as iso8601_utc_text, a space, `text` and a line feed.
std::string event_line(std::int64_t utc_epoch_seconds, std::string_view text);

// The first line of a run: "Corvanel macOS v" + version + ": Notification channel ready".
std::string channel_ready_event();

// The reminder while PSX stays away: "Still waiting for " + host + ":" + port.
std::string still_waiting_event(std::string_view host, int port);

// The line after a lost connection: "Reconnecting: connection to " + host + ":" + port + " lost".
std::string reconnecting_event(std::string_view host, int port);

// Why the connection was lost, to follow reconnecting_event: " (closed by PSX)",
// " (connection reset)", " (PSX stopped answering)", or nothing for any other failure.
std::string lost_reason_text(ConnectionLoss why);

// What the bridge has done since it started.
struct BridgeCounts {
  std::int64_t posts = 0;
  std::int64_t lines_received = 0;
  std::int64_t reconnections = 0;  // connections made after the first one
};

// The periodic summary: "Summary: 1200 posts, 36015 lines received, 2 reconnections since
// start", each noun singular for a count of 1.
std::string summary_event(const BridgeCounts& counts);

}  // namespace corvanel

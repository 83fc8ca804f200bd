#pragma once

namespace corvanel::tools {

// Makes SIGINT and SIGTERM ask the tool to stop, for the rest of the process: each sets the stop
// flag and makes the returned descriptor readable, so that a poll() that watches it ends at once.
// SIGPIPE is ignored. Returns the read end of the signal pipe, or -1 (errno set) on failure.
// Call once.
int install_stop_signals();

// Whether SIGINT or SIGTERM has arrived since the start or the last forget_stop_signal().
bool stop_signalled();

// Clears the stop flag and empties the pipe of `stop_fd` (the result of install_stop_signals), so
// that a later signal can be waited for afresh.
void forget_stop_signal(int stop_fd);

}  // namespace corvanel::tools

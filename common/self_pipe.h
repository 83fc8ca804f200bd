#pragma once

namespace corvanel {

// The self-pipe through which a signal handler wakes a poll: the handler writes a byte to the
// write end, and a poll that watches the read end ends at once, also for a signal that arrived
// just before the poll began.

// Makes the pipe, both ends non-blocking and closed on exec: fds[0] the read end, fds[1] the
// write end. False (errno set, nothing left open) when it cannot be made.
bool open_self_pipe(int fds[2]);

// Writes one byte to `write_fd` and leaves errno as it was. Async-signal-safe, for the handler;
// a full pipe already holds a wake-up, so a write that does not fit is dropped.
void wake_self_pipe(int write_fd) noexcept;

// Reads out every byte waiting at `read_fd`, so that a later wake-up can be waited for afresh.
void drain_self_pipe(int read_fd);

}  // namespace corvanel

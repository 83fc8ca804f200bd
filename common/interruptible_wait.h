#pragma once

#include <poll.h>

namespace corvanel {

// Thrown out of any wait once an interrupt has arrived; the main loop catches it and stops.
struct Interrupted {};

// Makes the non-blocking self-pipe through which an interrupt wakes every wait below, also one
// that arrives just before the wait begins. Call once, before the interrupt handler is installed
// and before anything waits; throws std::system_error when the pipe cannot be made.
void prepare_interrupt_wakeup();

// Records an interrupt and wakes the wait in progress. Async-signal-safe: meant to be called
// from a signal handler, after prepare_interrupt_wakeup.
void record_interrupt() noexcept;

// True once record_interrupt has been called.
bool interrupt_requested();

// Throws Interrupted once an interrupt has been recorded.
void throw_if_interrupted();

enum class WaitResult { ready, timed_out };

enum class Interruptible { yes, no };

// Waits at most `timeout_seconds` for `fd` to be ready for `events` (poll events). Returns ready
// when poll reports any event on `fd` (errors and hang-ups included), timed_out when the time
// runs out. Unless `interruptible` is no (for the leave-taking after an interrupt), throws
// Interrupted once an interrupt is recorded. Throws std::system_error when poll fails.
WaitResult wait_for_fd(int fd, short events, double timeout_seconds,
                       Interruptible interruptible = Interruptible::yes);

// Waits at most `timeout_seconds` for any of the `count` descriptors of `watched` (each with its
// events, as poll takes them; revents is set) to be ready. Returns ready when poll reports an
// event on any of them, timed_out when the time runs out or when `count` is 0 and it has passed.
// Throws Interrupted once an interrupt is recorded, and std::system_error when poll fails.
WaitResult wait_for_fds(pollfd* watched, nfds_t count, double timeout_seconds);

// Sleeps `seconds` unless an interrupt arrives first, which throws Interrupted.
void pause_interruptibly(double seconds);

}  // namespace corvanel

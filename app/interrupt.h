#pragma once

namespace corvanel {

// Thrown out of any wait once SIGINT has arrived; the main loop catches it and stops.
struct Interrupted {};

// Installs the SIGINT handler (without SA_RESTART) and a self-pipe that the handler writes to,
// so that every wait below ends at once when the signal arrives, also one that arrives just
// before the wait begins. Also makes a closed peer harmless by ignoring SIGPIPE. Call once,
// before anything waits; throws std::system_error when the pipe cannot be made.
void install_interrupt_handler();

// True once SIGINT has arrived since install_interrupt_handler.
bool interrupt_requested();

// Throws Interrupted when SIGINT has arrived.
void throw_if_interrupted();

enum class WaitResult { ready, timed_out };

enum class Interruptible { yes, no };

// Waits at most `timeout_seconds` for `fd` to be ready for `events` (poll events). Returns ready
// when poll reports any event on `fd` (errors and hang-ups included), timed_out when the time
// runs out. Unless `interruptible` is no (for the leave-taking after an interrupt), throws
// Interrupted on SIGINT. Throws std::system_error when poll fails.
WaitResult wait_for_fd(int fd, short events, double timeout_seconds,
                       Interruptible interruptible = Interruptible::yes);

// Sleeps `seconds` unless SIGINT arrives first, which throws Interrupted.
void pause_interruptibly(double seconds);

}  // namespace corvanel

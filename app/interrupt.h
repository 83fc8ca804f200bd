#pragma once

namespace corvanel {

// Installs one handler (without SA_RESTART) for SIGINT, SIGTERM and SIGHUP, which records an
// interrupt so that every wait of common/interruptible_wait.h ends at once and the program stops
// as after Ctrl-C; SIGHUP stays ignored when the program was started with it ignored (nohup).
// Makes a closed peer harmless by ignoring SIGPIPE. Call once, before anything waits; throws
// std::system_error when the wake-up pipe cannot be made.
void install_interrupt_handler();

}  // namespace corvanel

#pragma once

namespace corvanel {

// Installs the SIGINT handler (without SA_RESTART), which records the interrupt so that every
// wait of common/interruptible_wait.h ends at once, and makes a closed peer harmless by ignoring
// SIGPIPE. Call once, before anything waits; throws std::system_error when the wake-up pipe
// cannot be made.
void install_interrupt_handler();

}  // namespace corvanel

#include "app/interrupt.h"

#include <csignal>

#include "common/interruptible_wait.h"

namespace corvanel {
namespace {

extern "C" void on_interrupt(int) { record_interrupt(); }

}  // namespace

void install_interrupt_handler() {
  prepare_interrupt_wakeup();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace corvanel

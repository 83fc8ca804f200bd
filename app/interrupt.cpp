#include "app/interrupt.h"

#include <csignal>

#include "common/interruptible_wait.h"

namespace corvanel {
namespace {

// The signals that stop the program as Ctrl-C does: from the terminal, from a service manager,
// and from a terminal that closes.
constexpr int STOPPING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void on_interrupt(int) { record_interrupt(); }

// True when `signal_number` was ignored when the process started.
bool ignored_from_start(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install_interrupt_handler() {
  prepare_interrupt_wakeup();
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (const int stopping : STOPPING_SIGNALS) sigaddset(&action.sa_mask, stopping);
  action.sa_flags = 0;
  for (const int stopping : STOPPING_SIGNALS) {
    if (stopping == SIGHUP && ignored_from_start(SIGHUP)) continue;
    sigaction(stopping, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace corvanel

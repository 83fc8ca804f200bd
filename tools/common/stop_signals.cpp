#include "tools/common/stop_signals.h"

#include <signal.h>

#include <csignal>

#include "common/self_pipe.h"

namespace corvanel::tools {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
int stop_pipe_write_fd = -1;

void on_stop_signal(int) {
  stop_requested = 1;
  wake_self_pipe(stop_pipe_write_fd);
}

}  // namespace

int install_stop_signals() {
  int fds[2];
  if (!open_self_pipe(fds)) return -1;
  stop_pipe_write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return fds[0];
}

bool stop_signalled() { return stop_requested != 0; }

void forget_stop_signal(int stop_fd) {
  stop_requested = 0;
  drain_self_pipe(stop_fd);
}

}  // namespace corvanel::tools

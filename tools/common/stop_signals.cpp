#include "tools/common/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "tools/common/descriptors.h"

namespace corvanel::tools {

namespace {

volatile std::sig_atomic_t stop_requested = 0;
int stop_pipe_write_fd = -1;

void on_stop_signal(int) {
  stop_requested = 1;
  const int saved_errno = errno;
  const char byte = 1;
  const ssize_t ignored = write(stop_pipe_write_fd, &byte, 1);
  static_cast<void>(ignored);
  errno = saved_errno;
}

}  // namespace

int install_stop_signals() {
  int fds[2];
  if (pipe(fds) != 0 || !make_nonblocking_cloexec(fds[0]) || !make_nonblocking_cloexec(fds[1])) return -1;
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
  char drained[16];
  while (read(stop_fd, drained, sizeof drained) > 0) {
  }
}

}  // namespace corvanel::tools

#include "common/self_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace corvanel {
namespace {

bool add_flag(int fd, int command_get, int command_set, int flag) {
  const int flags = fcntl(fd, command_get);
  return flags >= 0 && fcntl(fd, command_set, flags | flag) >= 0;
}

}  // namespace

bool open_self_pipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (!add_flag(fds[i], F_GETFL, F_SETFL, O_NONBLOCK) || !add_flag(fds[i], F_GETFD, F_SETFD, FD_CLOEXEC)) {
      const int saved_errno = errno;
      close(fds[0]);
      close(fds[1]);
      errno = saved_errno;
      return false;
    }
  }
  return true;
}

void wake_self_pipe(int write_fd) noexcept {
  const int saved_errno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(write_fd, &byte, 1);
  errno = saved_errno;
}

void drain_self_pipe(int read_fd) {
  char drained[64];
  while (read(read_fd, drained, sizeof drained) > 0) {
  }
}

}  // namespace corvanel

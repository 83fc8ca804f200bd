#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace corvanel {

// A write to a socket whose peer has gone fails with EPIPE and never raises SIGPIPE. Linux says
// so on each send (MSG_NOSIGNAL); macOS says so once per socket (SO_NOSIGPIPE). The programs also
// ignore SIGPIPE process-wide; these keep a socket quiet even where that is not in force.

// Sets SO_NOSIGPIPE on `fd` where the system has it; elsewhere does nothing, since
// send_without_sigpipe covers it there.
inline void keep_sigpipe_off(int fd) {
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#else
  (void)fd;
#endif
}

// ::send(fd, data, size) that never raises SIGPIPE on a socket set up by keep_sigpipe_off.
inline ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
#if defined(MSG_NOSIGNAL) && !defined(__APPLE__)
  return ::send(fd, data, size, MSG_NOSIGNAL);
#else
  return ::send(fd, data, size, 0);
#endif
}

}  // namespace corvanel

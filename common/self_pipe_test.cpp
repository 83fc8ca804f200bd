/*
 * Checks the self-pipe through a real SIGUSR1 raised in the test's own process, from opening the
 * pipe through wake-ups and a flood of writes to draining it.
 */
#include "common/self_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace corvanel {
namespace {

// Global because a signal handler receives just the signal number; it must be set before the
// handler is installed.
int self_pipe_write_end = -1;

extern "C" void wake_from_handler(int) { wake_self_pipe(self_pipe_write_end); }

bool readable(int fd) {
  pollfd watched{fd, POLLIN, 0};
  // The zero timeout reports the present state without waiting.
  return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

TEST(SelfPipe, ASignalWakesThePollAndAFullPipeNeverBlocksTheHandler) {
  int fds[2];
  ASSERT_TRUE(open_self_pipe(fds));
  for (const int fd : fds) {
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  self_pipe_write_end = fds[1];
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = wake_from_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  EXPECT_FALSE(readable(fds[0]));
  // A marker: write does not fail with EDOM, so a handler that let errno change would show.
  errno = EDOM;
  ::raise(SIGUSR1);
  EXPECT_EQ(errno, EDOM);
  EXPECT_TRUE(readable(fds[0]));
  // Far more wake-ups than the pipe holds: none blocks, and errno stays the caller's.
  for (int i = 0; i < 200000; ++i) wake_self_pipe(fds[1]);
  EXPECT_EQ(errno, EDOM);
  drain_self_pipe(fds[0]);
  EXPECT_FALSE(readable(fds[0]));
  ::raise(SIGUSR1);
  EXPECT_TRUE(readable(fds[0]));

  ::sigaction(SIGUSR1, &previous, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace corvanel

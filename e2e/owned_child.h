#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <system_error>
#include <utility>

namespace corvanel::e2e {

// A child process that a test forks, owned by one object, so that every way out of the test
// (a failed ASSERT returns at once) ends it: a child left running would hold the test's output
// open, and ctest would wait for it until the test's timeout. Movable, so that a helper can hand
// it to the test.
class OwnedChild {
 public:
  // Flushes every stdio stream (so that the child writes nothing twice), forks, and runs `body`
  // in the child, which then ends with _exit(0); a body that wants exit handlers to run ends
  // with std::exit itself, and one that throws ends the child with _exit(1). Throws
  // std::system_error when fork fails.
  explicit OwnedChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ > 0) return;
    try {
      body();
    } catch (...) {
      ::_exit(1);
    }
    ::_exit(0);
  }

  // Kills the child (SIGKILL) and reaps it, unless it has been reaped already.
  ~OwnedChild() { end(); }

  OwnedChild(OwnedChild&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  OwnedChild& operator=(OwnedChild&&) = delete;
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;

  // The child's process id; -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // Waits for the child to end by itself and reaps it; returns its wait status (read with
  // WIFEXITED and the like), or -1 when it had been reaped already.
  int wait() { return reap(); }

  // Kills the child (SIGKILL) and reaps it now, as the destructor would; returns its wait
  // status, or -1 when it had been reaped already.
  int end() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    return reap();
  }

 private:
  int reap() {
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return status;
  }

  pid_t pid_ = -1;
};

}  // namespace corvanel::e2e

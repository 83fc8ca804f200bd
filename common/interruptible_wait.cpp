#include "common/interruptible_wait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <system_error>
#include <vector>

#include "common/self_pipe.h"

namespace corvanel {
namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
int wake_pipe[2] = {-1, -1};

}  // namespace

void record_interrupt() noexcept {
  interrupt_flag = 1;
  wake_self_pipe(wake_pipe[1]);
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int milliseconds_left(double seconds) {
  return seconds <= 0.0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.999);
}

}  // namespace

void prepare_interrupt_wakeup() {
  if (!open_self_pipe(wake_pipe)) throw std::system_error(errno, std::generic_category(), "pipe");
}

bool interrupt_requested() { return interrupt_flag != 0; }

void throw_if_interrupted() {
  if (interrupt_requested()) throw Interrupted{};
}

WaitResult wait_for_fd(int fd, short events, double timeout_seconds,
                       Interruptible interruptible) {
  const bool watch_interrupt = interruptible == Interruptible::yes;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    if (watch_interrupt) throw_if_interrupted();
    pollfd watched[2] = {{fd, events, 0}, {watch_interrupt ? wake_pipe[0] : -1, POLLIN, 0}};
    const nfds_t count = fd >= 0 ? 2 : 1;
    pollfd* first = fd >= 0 ? &watched[0] : &watched[1];
    const int result = poll(first, count, milliseconds_left(timeout_seconds - seconds_since(start)));
    if (result < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    if (watch_interrupt) throw_if_interrupted();
    if (fd >= 0 && watched[0].revents != 0) return WaitResult::ready;
    if (result == 0 && seconds_since(start) >= timeout_seconds) return WaitResult::timed_out;
  }
}

WaitResult wait_for_fds(pollfd* watched, nfds_t count, double timeout_seconds) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<pollfd> all(watched, watched + count);
  all.push_back({wake_pipe[0], POLLIN, 0});
  for (;;) {
    throw_if_interrupted();
    for (pollfd& entry : all) entry.revents = 0;
    const int result = poll(all.data(), static_cast<nfds_t>(all.size()),
                            milliseconds_left(timeout_seconds - seconds_since(start)));
    if (result < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    throw_if_interrupted();
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
      watched[i].revents = all[i].revents;
      any = any || all[i].revents != 0;
    }
    if (any) return WaitResult::ready;
    if (result == 0 && seconds_since(start) >= timeout_seconds) return WaitResult::timed_out;
  }
}

void pause_interruptibly(double seconds) { wait_for_fd(-1, 0, seconds); }

}  // namespace corvanel

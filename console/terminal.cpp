#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/interruptible_wait.h"
#include "console/box.h"
#include "console/console_output.h"

extern char** environ;

namespace corvanel {
namespace {

constexpr double CHILD_POLL_SECONDS = 0.005;

// The most that one write may take once poll has reported standard output writable. A write
// that finds too little room blocks until the output drains or a signal arrives (the handlers do
// not restart calls, so a signal ends it and the next wait sees the interrupt), but a signal that
// came between poll and write would not end it. So a write takes only what fits at once: macOS
// reports a pipe writable only with room for PIPE_BUF (512) bytes, and a terminal only when its
// output queue is at its low-water mark, more than this below the mark at which writers wait;
// Linux reports a pipe writable with a whole page free.
constexpr std::size_t WRITE_CHUNK_BYTES = 512;

// How long one wait for room lasts before it begins again; an interrupt ends it at once.
constexpr double ROOM_WAIT_SECONDS = 3600.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class TerminalConsole final : public ConsoleOutput {
 public:
  // Standard output stays a blocking descriptor: it is shared with the shell and with whatever
  // else runs on the terminal. Each write waits for room together with the interrupt wake-up,
  // then writes what is sure to fit.
  void write(std::string_view text) override {
    unfinished_.append(text);
    std::string_view rest = unfinished_;
    try {
      while (!rest.empty()) {
        if (wait_for_fd(STDOUT_FILENO, POLLOUT, ROOM_WAIT_SECONDS) == WaitResult::timed_out) continue;
        rest.remove_prefix(write_some(rest));
      }
    } catch (const Interrupted&) {
      unfinished_.erase(0, unfinished_.size() - rest.size());
      throw;
    } catch (...) {
      unfinished_.clear();
      throw;
    }
    unfinished_.clear();
  }

  void write_before_exit(std::string_view text, double seconds) override {
    const auto start = std::chrono::steady_clock::now();
    unfinished_.append(text);
    std::string_view rest = unfinished_;
    while (!rest.empty() && !output_dropped_) {
      const double left = seconds - seconds_since(start);
      if (left <= 0.0 ||
          wait_for_fd(STDOUT_FILENO, POLLOUT, left, Interruptible::no) == WaitResult::timed_out) {
        output_dropped_ = true;
        break;
      }
      try {
        rest.remove_prefix(write_some(rest));
      } catch (...) {
        unfinished_.clear();
        throw;
      }
    }
    unfinished_.clear();
  }

  void clear() override {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    // `clear` leads a process group of its own, so that on an interrupt everything it started
    // ends with it, however it was started: a `clear` that is a script, or one that waits for a
    // child, would otherwise leave processes of the bridge's session behind, where no hang-up
    // from a closing terminal reaches them under launchd.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // That group is not the terminal's foreground group. With the terminal's `tostop` set, a
    // write from it would stop it (SIGTTOU) and the wait for it would never end; ignored, the
    // write goes through, as from the foreground. The shell replaces itself with `clear`.
    char command[] = "trap '' TTOU; exec clear";
    char* arguments[] = {shell, option, command, nullptr};
    pid_t child = 0;
    const int status = posix_spawn(&child, shell, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) return;
    wait_for_child(child);
  }

 private:
  // Writes the start of `text` (at most WRITE_CHUNK_BYTES) once poll has reported room; returns
  // how many bytes were written, 0 when a signal came first.
  static std::size_t write_some(std::string_view text) {
    const ssize_t written =
        ::write(STDOUT_FILENO, text.data(), std::min(text.size(), WRITE_CHUNK_BYTES));
    if (written >= 0) return static_cast<std::size_t>(written);
    if (errno == EINTR || errno == EAGAIN) return 0;
    throw std::system_error(errno, std::generic_category(), "writing to standard output");
  }

  // Waits for `child` to end; on an interrupt the child's process group, which it leads, is
  // killed and the child reaped before Interrupted goes on.
  static void wait_for_child(pid_t child) {
    try {
      for (;;) {
        int child_status = 0;
        const pid_t result = waitpid(child, &child_status, WNOHANG);
        if (result == child || (result < 0 && errno != EINTR)) return;
        pause_interruptibly(CHILD_POLL_SECONDS);
      }
    } catch (const Interrupted&) {
      // Before the reaping, while the group's id is still the child's and cannot be reused.
      kill(-child, SIGKILL);
      int child_status = 0;
      while (waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
      }
      throw;
    }
  }

  // What an interrupted write left unwritten, written first by the next write: finishing a panel
  // cut short puts the cursor back below it, where the leave-taking's lines belong.
  std::string unfinished_;
  bool output_dropped_ = false;  // a text for the leave-taking could not be written in time
};

}  // namespace

std::unique_ptr<ConsoleOutput> make_terminal_console() { return std::make_unique<TerminalConsole>(); }

int terminal_columns() {
  return terminal_columns_from(std::getenv("COLUMNS"), [] {
    winsize size{};
    return ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? static_cast<int>(size.ws_col) : 0;
  });
}

void print_connection_box(ConsoleOutput& console, int box_width, std::string_view psx_status,
                          std::string_view zedodor_status,
                          std::optional<std::string_view> efb_status) {
  console.write(connection_box_text(box_width, psx_status, zedodor_status, efb_status));
}

void print_live_box(ConsoleOutput& console, int box_width, std::string_view host, int port,
                    std::string_view line_1, std::string_view line_2, std::string_view line_3,
                    std::string_view zedodor_status, bool redraw,
                    std::optional<std::string_view> efb_status) {
  console.write(live_box_text(box_width, host, port, line_1, line_2, line_3, zedodor_status, redraw,
                              efb_status));
}

}  // namespace corvanel

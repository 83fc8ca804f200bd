#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

class TerminalConsole final : public ConsoleOutput {
 public:
  void write(std::string_view text) override {
    while (!text.empty()) {
      const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        throw std::system_error(errno, std::generic_category(), "writing to standard output");
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void clear() override {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    sigaddset(&default_signals, SIGINT);
    posix_spawnattr_setsigdefault(&attributes, &default_signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char shell[] = "/bin/sh";
    char option[] = "-c";
    // The shell replaces itself with `clear`, so that the child killed on SIGINT is the only
    // process there is: a shell that forked `clear` would leave it running behind.
    char command[] = "exec clear";
    char* arguments[] = {shell, option, command, nullptr};
    pid_t child = 0;
    const int status = posix_spawn(&child, shell, nullptr, &attributes, arguments, environ);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) return;
    wait_for_child(child);
  }

 private:
  // Waits for `child` to end; on an interrupt the child is killed and reaped before Interrupted
  // goes on.
  static void wait_for_child(pid_t child) {
    try {
      for (;;) {
        int child_status = 0;
        const pid_t result = waitpid(child, &child_status, WNOHANG);
        if (result == child || (result < 0 && errno != EINTR)) return;
        pause_interruptibly(CHILD_POLL_SECONDS);
      }
    } catch (const Interrupted&) {
      kill(child, SIGKILL);
      int child_status = 0;
      while (waitpid(child, &child_status, 0) < 0 && errno == EINTR) {
      }
      throw;
    }
  }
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

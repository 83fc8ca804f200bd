#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/fake_psx_server.h"
#include "e2e/pty_process.h"
#include "e2e/standin_log.h"
#include "e2e/terminal_screen.h"

namespace corvanel::e2e {

// The executables under test, from the build tree.
inline constexpr const char* STANDIN_EXECUTABLE = CORVANEL_STANDIN_EXECUTABLE;
inline constexpr const char* PRODUCT_EXECUTABLE = CORVANEL_EXECUTABLE;

// How a session starts corvanel-standin.
struct SessionOptions {
  // The value of COLUMNS; nothing leaves it unset, so the terminal's width counts.
  std::optional<std::string> columns = "80";
  int terminal_columns = 120;
  bool output_on_terminal = true;  // false: standard output goes to a pipe
  bool hang_up_ignored = false;    // true: started with SIGHUP ignored, as under nohup
  FakePsxServer::Family family = FakePsxServer::Family::ipv4;
  // The command line is "-ip" host (when given) and "-port" port (the fake server's when not
  // given).
  std::optional<std::string> host;
  std::optional<int> port;
  // The value of CF_STANDIN_FAIL; empty leaves it unset.
  std::string fail;
  // Further arguments, after the endpoint options.
  std::vector<std::string> extra_arguments;
};

// One run of corvanel-standin in a pseudo-terminal against a fake PSX server on loopback, with
// the stand-in CoreFoundation logging to a file of its own (removed with the session). The
// process is killed, if it still runs, before the server goes.
class StandinSession {
 public:
  explicit StandinSession(const SessionOptions& options = {});
  ~StandinSession();
  StandinSession(const StandinSession&) = delete;
  StandinSession& operator=(const StandinSession&) = delete;

  FakePsxServer& server() { return server_; }
  PtyProcess& process() { return *process_; }

  // The stand-in's call log as written so far.
  StandinLog log() const { return StandinLog::read(log_path_); }

  // The terminal as the program's output so far leaves it.
  TerminalScreen screen() const { return TerminalScreen(process_->output()); }

  // Waits until the log holds at least `count` posts; returns whether it did within `timeout_s`.
  bool wait_for_posts(std::size_t count, double timeout_s) const;

  // Waits until `done` holds for the screen; returns whether it did within `timeout_s`.
  bool wait_for_screen(const std::function<bool(const TerminalScreen&)>& done,
                       double timeout_s) const;

  // Waits until connection `index` has received the registration bytes.
  bool wait_for_registration(std::size_t index, double timeout_s) const;

  // Sends SIGINT and waits at most `timeout_s` for the program to end. The latency is the time
  // from the signal to the moment the ended process was seen (a few milliseconds late at most).
  struct Stopped {
    std::optional<ExitStatus> status;
    double latency_s = 0.0;
  };
  Stopped interrupt_and_wait(double timeout_s = 5.0) { return signal_and_wait(SIGINT, timeout_s); }

  // The same with `signal_number` in place of SIGINT.
  Stopped signal_and_wait(int signal_number, double timeout_s = 5.0);

 private:
  std::string log_path_;
  FakePsxServer server_;
  std::unique_ptr<PtyProcess> process_;
};

}  // namespace corvanel::e2e

#pragma once

#include <sys/types.h>

#include <csignal>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/program_host.h"

namespace corvanel::e2e {

// How to start a program under test.
struct ProcessOptions {
  std::string program;                 // path of the executable
  std::vector<std::string> arguments;  // after the program's own name
  // Variables set for the child on top of the test's environment, from which COLUMNS, LINES,
  // TERM, CF_STANDIN_LOG, CF_STANDIN_FAIL, CF_STANDIN_NOTIFY_DIR, CORVANEL_STANDIN_PLATFORM and
  // TMPDIR are removed first. A variable given here replaces an inherited one of the same name
  // (and a later one here an earlier), so the child reads the test's value. Without a TMPDIR
  // here the child gets a fresh temporary folder of its own, removed with the object, so that
  // bridges of tests running at the same time never meet at the one-bridge-per-user lock;
  // children that are to meet there share a TMPDIR given here.
  std::vector<std::pair<std::string, std::string>> environment;
  int terminal_columns = 120;  // the size the pseudo-terminal reports
  int terminal_rows = 40;
  // False puts standard output on a pipe instead of the terminal (standard input stays on it).
  bool output_on_terminal = true;
  // True starts the program with SIGHUP ignored, as nohup does.
  bool hang_up_ignored = false;
  // Where the program runs; `program` and the TMPDIR value are this machine's paths either way.
  ProgramHost host = ProgramHost::under_test();
};

// How a child process ended.
struct ExitStatus {
  bool exited = false;  // ended by exit (code holds the status) rather than by a signal
  int code = -1;
  int signal = 0;
};

// A program running with its standard input and output on a pseudo-terminal (or its output on a
// pipe, when asked) and its standard error on a pipe. A background thread keeps reading both
// outputs, so the child never blocks on them. The terminal's output post-processing is off, so
// the bytes read are exactly those written.
class PtyProcess {
 public:
  // Starts the program. Throws std::system_error when the terminal, the pipe or the child
  // cannot be made; a program that cannot be executed ends with status 127.
  explicit PtyProcess(const ProcessOptions& options);
  // Kills a child that is still running (SIGKILL; on a Darwin host the program inside first)
  // and reaps it.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // The child's process id here: the program's own, or on a Darwin host the launcher's, to
  // which signals for the program are sent.
  pid_t pid() const { return pid_; }

  // The program's process id on its host (inside the container on a Darwin host); nothing when
  // it is not known yet, as before the program has started there.
  std::optional<long> host_pid() const;

  // Everything written to standard output so far (with whatever the child's children write
  // there).
  std::string output() const;

  // Everything written to standard error so far.
  std::string error_output() const;

  // Waits until `done` holds for the standard output (checked after every read) or `timeout_s`
  // has passed; returns whether it held.
  bool wait_for_output(const std::function<bool(const std::string&)>& done, double timeout_s) const;

  // Sends SIGINT to the child and returns the monotonic_seconds() reading just before.
  double interrupt() { return send_signal(SIGINT); }

  // Types the terminal's interrupt character (Ctrl-C) as a user does, so that the terminal
  // sends SIGINT to its foreground process group. Returns the monotonic_seconds() reading just
  // before.
  double type_interrupt();

  // Sends `signal_number` to the child and returns the monotonic_seconds() reading just before.
  double send_signal(int signal_number);

  // Closes the terminal's master side, as closing a Terminal window does: the child, which leads
  // the terminal's session, gets SIGHUP, and its later writes to the terminal fail (EIO). Output
  // written to the terminal from then on is lost. Returns the monotonic_seconds() reading just
  // before.
  double hang_up();

  // Types the terminal's stop character (Ctrl-S) as a user does: with output flow control on,
  // as on every terminal by default, output to the terminal stops and writes block until a
  // start character. Nothing is typed after it, so output stays stopped.
  void stop_terminal_output();

  // Stops reading the output pipe, which shrinks to one page first, so that it fills after a few
  // kilobytes and further writes block: a pipe nobody reads. On Linux the pipe then takes one
  // write (of up to a page) and reports no room until it is read again. Only for output on a pipe.
  void stop_reading_output();

  // Reads the output pipe again, after stop_reading_output, with the pipe grown back to the
  // usual 64 KiB first: a reader that paused and came back. Only for output on a pipe.
  void resume_reading_output();

  // Waits at most `timeout_s` for the child to end; then waits for the reader thread to take
  // all remaining output, or for a short grace when something the child left behind keeps its
  // outputs open. Nothing when the child still runs at the deadline.
  std::optional<ExitStatus> wait_for_exit(double timeout_s);

  // monotonic_seconds() when wait_for_exit saw the child end (polled every millisecond).
  double exited_at_s() const { return exited_at_s_; }

 private:
  void read_output();
  // Waits for the reader thread to take the outputs to their end, but only for a short grace
  // after the child has ended (a process it left behind may hold them open), then joins it.
  void finish_reading();

  pid_t pid_ = -1;
  int master_fd_ = -1;
  int output_fd_ = -1;  // the terminal's master side, or the output pipe
  int error_fd_ = -1;
  bool output_on_pipe_ = false;
  // A byte asks the reader thread to close the master side (HANG_UP), or to stop reading the
  // output pipe (STOP_READING) or to read it again (RESUME_READING).
  int hang_up_pipe_[2] = {-1, -1};
  std::optional<ExitStatus> exit_status_;
  double exited_at_s_ = 0.0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
  std::string error_output_;
  bool reading_finished_ = false;
  std::thread reader_;
  std::string own_temporary_folder_;  // the child's TMPDIR when the options gave none
  ProgramHost host_;
  std::string host_pid_file_;  // where a Darwin host records the program's own process id
};

}  // namespace corvanel::e2e

#include "e2e/pty_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>  // openpty, login_tty
#else
#include <pty.h>
#include <utmp.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "e2e/monotonic_seconds.h"

extern char** environ;

namespace corvanel::e2e {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The variables of the test's own environment that a child never inherits: they change what
// the programs under test do, and a test that wants one gives it.
constexpr const char* NOT_INHERITED[] = {"COLUMNS", "LINES", "TERM", "CF_STANDIN_LOG", "CF_STANDIN_FAIL",
                                         "CF_STANDIN_NOTIFY_DIR", "CORVANEL_STANDIN_PLATFORM", "TMPDIR"};

// The name of an environment entry "NAME=VALUE" (all of it when it has no "=").
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The child's environment: the test's own less NOT_INHERITED and less every variable that
// `additions` gives, then `additions`, the last of two of the same name winning, so that each
// name stands once and a value the test gives is the one the child reads.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& additions) {
  const auto given_from = [&](std::string_view name, std::size_t first) {
    for (std::size_t i = first; i < additions.size(); ++i) {
      if (additions[i].first == name) return true;
    }
    return false;
  };
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = name_of(*entry);
    bool dropped = given_from(name, 0);
    for (const char* not_inherited : NOT_INHERITED) dropped = dropped || name == not_inherited;
    if (!dropped) entries.emplace_back(*entry);
  }
  for (std::size_t i = 0; i < additions.size(); ++i) {
    if (!given_from(additions[i].first, i + 1)) entries.push_back(additions[i].first + "=" + additions[i].second);
  }
  return entries;
}

// The requests to the reader thread.
constexpr char HANG_UP = 1;
constexpr char STOP_READING = 2;
constexpr char RESUME_READING = 3;
constexpr char FINISH_READING = 4;
// How long the outputs may stay open after the child has ended: a process it left behind
// holding them keeps them open for good, and the test goes on without what it writes.
constexpr double LEFT_BEHIND_GRACE_S = 2.0;
// How long a launcher may take to start a program inside the container.
constexpr double PROGRAM_START_S = 10.0;
#ifdef F_SETPIPE_SZ
// The size a pipe has on Linux unless changed.
constexpr int USUAL_PIPE_BYTES = 65536;
#endif

ExitStatus decode(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace

PtyProcess::PtyProcess(const ProcessOptions& options) {
  // Everything the child needs is prepared here: after fork it only calls async-signal-safe
  // functions.
  host_ = options.host;
  std::vector<std::pair<std::string, std::string>> additions = options.environment;
  bool temporary_folder_given = false;
  for (const auto& addition : additions) temporary_folder_given = temporary_folder_given || addition.first == "TMPDIR";
  if (!temporary_folder_given) {
    const char* parent = std::getenv("TMPDIR");
    std::string folder = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") +
                         "/corvanel-e2e-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) throw_errno("mkdtemp");
    own_temporary_folder_ = folder;
    additions.emplace_back("TMPDIR", folder);
  }
  // A Darwin command carries the additions itself: its launcher keeps this machine's HOME and
  // the rest of what it needs.
  std::vector<std::string> environment_entries =
      child_environment(host_.is_darwin() ? std::vector<std::pair<std::string, std::string>>{} : additions);
  std::vector<char*> environment_pointers;
  for (std::string& entry : environment_entries) environment_pointers.push_back(entry.data());
  environment_pointers.push_back(nullptr);
  std::optional<std::string> pid_file;
  if (host_.is_darwin()) {
    char path[] = "/tmp/corvanel-e2e-pid-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) throw_errno("mkstemp");
    ::close(fd);
    host_pid_file_ = path;
    pid_file = host_pid_file_;
  }
  std::vector<std::string> argument_texts = host_.command(options.program, options.arguments, additions, pid_file);
  std::vector<char*> argument_pointers;
  for (std::string& argument : argument_texts) argument_pointers.push_back(argument.data());
  argument_pointers.push_back(nullptr);

  winsize size{};
  size.ws_col = static_cast<unsigned short>(options.terminal_columns);
  size.ws_row = static_cast<unsigned short>(options.terminal_rows);
  int slave_fd = -1;
  if (openpty(&master_fd_, &slave_fd, nullptr, nullptr, &size) != 0) throw_errno("openpty");
  termios settings{};
  if (tcgetattr(slave_fd, &settings) == 0) {
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_iflag |= IXON;
    tcsetattr(slave_fd, TCSANOW, &settings);
  }
  int error_pipe[2];
  if (::pipe(error_pipe) != 0) throw_errno("pipe");
  int output_pipe[2] = {-1, -1};
  if (!options.output_on_terminal && ::pipe(output_pipe) != 0) throw_errno("pipe");
  if (::pipe(hang_up_pipe_) != 0) throw_errno("pipe");
  for (const int fd :
       {master_fd_, error_pipe[0], output_pipe[0], hang_up_pipe_[0], hang_up_pipe_[1]}) {
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  pid_ = ::fork();
  if (pid_ < 0) throw_errno("fork");
  if (pid_ == 0) {
    ::close(master_fd_);
    ::close(error_pipe[0]);
    if (login_tty(slave_fd) != 0) _exit(126);
    ::dup2(error_pipe[1], STDERR_FILENO);
    ::close(error_pipe[1]);
    if (output_pipe[1] >= 0) {
      ::close(output_pipe[0]);
      ::dup2(output_pipe[1], STDOUT_FILENO);
      ::close(output_pipe[1]);
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, options.hang_up_ignored ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    ::execve(argument_pointers[0], argument_pointers.data(), environment_pointers.data());
    _exit(127);
  }
  ::close(slave_fd);
  ::close(error_pipe[1]);
  error_fd_ = error_pipe[0];
  output_fd_ = master_fd_;
  if (output_pipe[1] >= 0) {
    ::close(output_pipe[1]);
    output_fd_ = output_pipe[0];
    output_on_pipe_ = true;
  }
  reader_ = std::thread([this] { read_output(); });
}

PtyProcess::~PtyProcess() {
  if (!exit_status_) {
    // A launcher cannot pass SIGKILL on: the program inside is killed there first. One that has
    // not recorded its process id yet may be starting, so the launcher is given time to start it
    // (or to end) before it is killed itself.
    if (host_.is_darwin()) {
      if (const auto inside = wait_for_recorded_pid(host_pid_file_, pid_, PROGRAM_START_S)) {
        host_.run_shell("kill -KILL " + std::to_string(*inside), 5.0);
      }
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  finish_reading();
  if (output_on_pipe_) ::close(output_fd_);
  if (master_fd_ >= 0) ::close(master_fd_);
  ::close(error_fd_);
  ::close(hang_up_pipe_[0]);
  ::close(hang_up_pipe_[1]);
  if (!own_temporary_folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(own_temporary_folder_, ignored);
  }
  if (!host_pid_file_.empty()) ::unlink(host_pid_file_.c_str());
}

std::optional<long> PtyProcess::host_pid() const {
  if (!host_.is_darwin()) return pid_;
  return wait_for_recorded_pid(host_pid_file_, pid_, 0.0);
}

void PtyProcess::read_output() {
  bool output_open = true;
  bool error_open = true;
  char buffer[65536];
  while (output_open || error_open) {
    pollfd watched[3] = {{output_open ? output_fd_ : -1, POLLIN, 0},
                         {error_open ? error_fd_ : -1, POLLIN, 0},
                         {hang_up_pipe_[0], POLLIN, 0}};
    if (::poll(watched, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[2].revents != 0) {
      char request = 0;
      if (::read(hang_up_pipe_[0], &request, 1) != 1) continue;
      std::lock_guard lock(mutex_);
      if (request == FINISH_READING) break;
      if (request == STOP_READING) {
#ifdef F_SETPIPE_SZ
        ::fcntl(output_fd_, F_SETPIPE_SZ, static_cast<int>(::sysconf(_SC_PAGESIZE)));
#endif
        output_open = false;
      } else if (request == RESUME_READING) {
#ifdef F_SETPIPE_SZ
        ::fcntl(output_fd_, F_SETPIPE_SZ, USUAL_PIPE_BYTES);
#endif
        output_open = true;
      } else if (master_fd_ >= 0) {
        // Only this thread closes the master side, so no poll is left waiting on a closed one.
        if (!output_on_pipe_) output_open = false;
        ::close(master_fd_);
        master_fd_ = -1;
      }
      changed_.notify_all();
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (watched[i].revents == 0) continue;
      const ssize_t count = ::read(watched[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (count > 0) {
        (i == 0 ? output_ : error_output_).append(buffer, static_cast<std::size_t>(count));
      } else {
        // End of file on a pipe; EIO on the terminal once no process holds its other end.
        (i == 0 ? output_open : error_open) = false;
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  reading_finished_ = true;
  changed_.notify_all();
}

std::string PtyProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string PtyProcess::error_output() const {
  std::lock_guard lock(mutex_);
  return error_output_;
}

bool PtyProcess::wait_for_output(const std::function<bool(const std::string&)>& done,
                                 double timeout_s) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                           [&] { return done(output_); });
}

double PtyProcess::send_signal(int signal_number) {
  const double now = monotonic_seconds();
  ::kill(pid_, signal_number);
  return now;
}

double PtyProcess::type_interrupt() {
  termios settings{};
  const char interrupt = tcgetattr(master_fd_, &settings) == 0 && settings.c_cc[VINTR] != 0
                             ? static_cast<char>(settings.c_cc[VINTR])
                             : '\x03';
  const double now = monotonic_seconds();
  if (::write(master_fd_, &interrupt, 1) != 1) throw_errno("write");
  return now;
}

double PtyProcess::hang_up() {
  const double now = monotonic_seconds();
  if (::write(hang_up_pipe_[1], &HANG_UP, 1) != 1) throw_errno("write");
  return now;
}

void PtyProcess::stop_terminal_output() {
  termios settings{};
  const char stop = tcgetattr(master_fd_, &settings) == 0 && settings.c_cc[VSTOP] != 0
                        ? static_cast<char>(settings.c_cc[VSTOP])
                        : '\x13';
  if (::write(master_fd_, &stop, 1) != 1) throw_errno("write");
}

void PtyProcess::stop_reading_output() {
  if (!output_on_pipe_) throw std::logic_error("stop_reading_output needs output on a pipe");
  if (::write(hang_up_pipe_[1], &STOP_READING, 1) != 1) throw_errno("write");
}

void PtyProcess::resume_reading_output() {
  if (!output_on_pipe_) throw std::logic_error("resume_reading_output needs output on a pipe");
  if (::write(hang_up_pipe_[1], &RESUME_READING, 1) != 1) throw_errno("write");
}

std::optional<ExitStatus> PtyProcess::wait_for_exit(double timeout_s) {
  if (exit_status_) return exit_status_;
  const double deadline = monotonic_seconds() + timeout_s;
  for (;;) {
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == pid_) {
      exited_at_s_ = monotonic_seconds();
      exit_status_ = decode(status);
      break;
    }
    if (result < 0 && errno != EINTR) throw_errno("waitpid");
    if (monotonic_seconds() >= deadline) return std::nullopt;
    ::usleep(1000);
  }
  finish_reading();
  return exit_status_;
}

void PtyProcess::finish_reading() {
  if (!reader_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::duration<double>(LEFT_BEHIND_GRACE_S),
                           [this] { return reading_finished_; })) {
      ::write(hang_up_pipe_[1], &FINISH_READING, 1);
    }
  }
  reader_.join();
}

}  // namespace corvanel::e2e

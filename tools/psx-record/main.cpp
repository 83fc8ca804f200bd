// psx-record HOST PORT FILE: connects to a PSX main server as an ordinary client and writes every
// line it sends to FILE with its arrival time, until Ctrl-C (or SIGTERM) or until PSX closes the
// connection. The format is that of tools/psx-record/recording.h; psx-sim --replay plays it back.
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/descriptors.h"
#include "common/no_sigpipe.h"
#include "common/port_number.h"
#include "tools/common/stop_signals.h"
#include "tools/psx-record/recording.h"

namespace {

using corvanel::psx_record::comment_line;
using corvanel::psx_record::recorded_line;
using corvanel::psx_record::recording_header;

constexpr double CONNECT_TIMEOUT_S = 5.0;
constexpr double EXIT_SEND_TIMEOUT_S = 1.0;
constexpr std::size_t RECEIVE_BLOCK_BYTES = 65536;
constexpr std::size_t MAX_LINE_BYTES = 16u << 20;
constexpr double STATUS_INTERVAL_S = 1.0;

// What psx-record sends on connecting: the bridge's registration under its own name.
constexpr std::string_view REGISTRATION =
    "clientName=psx-record\ndemand=Qs483\ndemand=Qi271\ndemand=Qi219\ndemand=Qs562\n";

constexpr const char* USAGE =
    "Usage: psx-record HOST PORT FILE\n"
    "       psx-record -h | --help\n"
    "\n"
    "Records a PSX session: connects to the PSX main server at HOST:PORT (PSX's network\n"
    "server, port 10747 by default) as an ordinary client, registers as \"psx-record\" with the\n"
    "same demand lines as Corvanel (Qs483, Qi271, Qi219, Qs562), and writes every line PSX\n"
    "sends to FILE until you press Ctrl-C, or until PSX closes the connection. On Ctrl-C it\n"
    "sends \"exit\" to PSX and stops; it never sends anything else. FILE is overwritten.\n"
    "\n"
    "FILE is plain text. Each received line becomes one line of FILE: its arrival time in\n"
    "milliseconds since the connection was made, one space, then the line exactly as PSX sent\n"
    "it, without its line ending (CR LF). Lines that begin with \"#\" are comments: FILE begins\n"
    "with a few that say where and when it was recorded, and ends with one that says how the\n"
    "recording stopped. You can cut lines out of it with any text editor; times must not go\n"
    "back. psx-sim --replay FILE plays it back.\n"
    "\n"
    "Example: psx-record 192.168.1.20 10747 flight.psxrec\n"
    "\n"
    "Exit status: 0 after Ctrl-C or when PSX closed the connection, 1 when FILE cannot be\n"
    "written or PSX cannot be reached, 2 for a wrong command line.\n";

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits until `fd` is ready for `events`, `timeout_s` passes or a stop is asked for. True when
// the descriptor is ready.
bool wait_for(int fd, short events, double timeout_s, int stop_fd) {
  const double deadline = now_s() + timeout_s;
  for (;;) {
    const double left = deadline - now_s();
    if (left <= 0.0 || corvanel::tools::stop_signalled()) return false;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(std::ceil(left * 1000.0)));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0 && fds[0].revents != 0) return true;
  }
}

// A connected, non-blocking socket to `host`:`port`, trying each address in turn; -1 with
// `error` set when none answers.
int connect_to(const std::string& host, const std::string& port, int stop_fd, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* results = nullptr;
  if (const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &results); status != 0) {
    error = gai_strerror(status);
    return -1;
  }
  int connected = -1;
  error = "no address";
  for (const addrinfo* candidate = results; candidate != nullptr && connected < 0; candidate = candidate->ai_next) {
    const int fd = socket(candidate->ai_family, candidate->ai_socktype, candidate->ai_protocol);
    if (fd < 0 || !corvanel::tools::make_nonblocking_cloexec(fd)) {
      error = std::strerror(errno);
      if (fd >= 0) close(fd);
      continue;
    }
    corvanel::keep_sigpipe_off(fd);
    if (connect(fd, candidate->ai_addr, candidate->ai_addrlen) != 0 && errno != EINPROGRESS) {
      error = std::strerror(errno);
      close(fd);
      continue;
    }
    if (!wait_for(fd, POLLOUT, CONNECT_TIMEOUT_S, stop_fd)) {
      error = corvanel::tools::stop_signalled() ? "stopped" : "timed out";
      close(fd);
      continue;
    }
    int socket_error = 0;
    socklen_t length = sizeof socket_error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0 || socket_error != 0) {
      error = std::strerror(socket_error != 0 ? socket_error : errno);
      close(fd);
      continue;
    }
    connected = fd;
  }
  freeaddrinfo(results);
  return connected;
}

// Sends all of `text`, each wait bounded by `timeout_s`. False when it could not.
bool send_all(int fd, std::string_view text, double timeout_s, int stop_fd) {
  while (!text.empty()) {
    const ssize_t sent = corvanel::send_without_sigpipe(fd, text.data(), text.size());
    if (sent > 0) {
      text.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, timeout_s, stop_fd)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The wall clock now as "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_now_text() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "psx-record: %s\nTry psx-record --help.\n", message.c_str());
  return 2;
}

// Records from `fd` into `file` until a stop, the end of the connection or a failure. Returns the
// comment that says how it ended; `failed` tells a failure from the other two.
class Recorder {
 public:
  Recorder(int fd, std::FILE* file, int stop_fd, double start_s)
      : fd_(fd), file_(file), stop_fd_(stop_fd), start_s_(start_s), show_status_(isatty(STDERR_FILENO) == 1) {}

  std::string run(bool& failed) {
    std::vector<char> block(RECEIVE_BLOCK_BYTES);
    double last_status_s = start_s_;
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      const int ready = poll(fds, 2, static_cast<int>(STATUS_INTERVAL_S * 1000.0));
      if (corvanel::tools::stop_signalled()) return "stopped by the user after " + elapsed_text();
      if (ready < 0 && errno != EINTR) return fail(failed, std::string("poll failed: ") + std::strerror(errno));
      if (show_status_ && now_s() - last_status_s >= STATUS_INTERVAL_S) {
        last_status_s = now_s();
        std::fprintf(stderr, "\rpsx-record: %llu lines, %s", lines_, elapsed_text().c_str());
      }
      if (ready <= 0 || fds[0].revents == 0) continue;
      const ssize_t received = recv(fd_, block.data(), block.size(), 0);
      if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(failed, std::string("receive failed: ") + std::strerror(errno));
      }
      if (received == 0) return "PSX closed the connection after " + elapsed_text();
      if (!take(std::string_view(block.data(), static_cast<std::size_t>(received)))) {
        return fail(failed, "a line longer than " + std::to_string(MAX_LINE_BYTES) + " bytes");
      }
      if (std::fflush(file_) != 0) return fail(failed, std::string("cannot write: ") + std::strerror(errno));
    }
  }

  unsigned long long lines() const { return lines_; }
  std::size_t unfinished_bytes() const { return pending_.size(); }

 private:
  // Writes every line that `block` completes. False when an unfinished line grows too long.
  bool take(std::string_view block) {
    const std::int64_t time_ms = static_cast<std::int64_t>(std::floor((now_s() - start_s_) * 1000.0));
    pending_.append(block);
    std::size_t line_start = 0;
    std::size_t feed;
    std::string text;
    while ((feed = pending_.find('\n', line_start)) != std::string::npos) {
      std::string_view line(pending_.data() + line_start, feed - line_start);
      while (line.ends_with('\r')) line.remove_suffix(1);
      text += recorded_line(time_ms, line);
      ++lines_;
      line_start = feed + 1;
    }
    pending_.erase(0, line_start);
    std::fwrite(text.data(), 1, text.size(), file_);
    return pending_.size() <= MAX_LINE_BYTES;
  }

  std::string elapsed_text() const {
    return std::to_string(static_cast<long long>(std::floor((now_s() - start_s_) * 1000.0))) + " ms";
  }

  static std::string fail(bool& failed, std::string message) {
    failed = true;
    return message;
  }

  int fd_;
  std::FILE* file_;
  int stop_fd_;
  double start_s_;
  bool show_status_;
  std::string pending_;
  unsigned long long lines_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    }
  }
  if (arguments.size() != 3) return usage_error("needs HOST, PORT and FILE");
  if (!arguments[0].empty() && arguments[0][0] == '-') return usage_error("unknown option " + arguments[0]);
  const std::optional<int> port = corvanel::parse_port_number(arguments[1]);
  if (!port || *port == 0) return usage_error("PORT must be a whole number from 1 to 65535, not \"" + arguments[1] + "\"");
  const std::string& host = arguments[0];
  const std::string& path = arguments[2];

  const int stop_fd = corvanel::tools::install_stop_signals();
  if (stop_fd < 0) {
    std::fprintf(stderr, "psx-record: cannot set up signal handling: %s\n", std::strerror(errno));
    return 1;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "psx-record: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  std::string error;
  const int fd = connect_to(host, std::to_string(*port), stop_fd, error);
  if (fd < 0) {
    std::fclose(file);
    std::remove(path.c_str());
    std::fprintf(stderr, "psx-record: cannot connect to %s port %d: %s\n", host.c_str(), *port, error.c_str());
    return 1;
  }
  const double start_s = now_s();
  const std::string endpoint = host.find(':') != std::string::npos ? "[" + host + "]:" + arguments[1]
                                                                      : host + ":" + arguments[1];
  const std::string header = recording_header(endpoint, utc_now_text());
  std::fwrite(header.data(), 1, header.size(), file);
  std::fprintf(stderr, "psx-record: recording %s to %s; Ctrl-C stops\n", endpoint.c_str(), path.c_str());

  bool failed = false;
  std::string ending;
  if (!send_all(fd, REGISTRATION, CONNECT_TIMEOUT_S, stop_fd)) {
    ending = corvanel::tools::stop_signalled() ? "stopped by the user before registering" : "cannot register with PSX";
    failed = !corvanel::tools::stop_signalled();
  } else {
    Recorder recorder(fd, file, stop_fd, start_s);
    ending = recorder.run(failed);
    if (recorder.unfinished_bytes() > 0) {
      const std::string note =
          comment_line("an unfinished line of " + std::to_string(recorder.unfinished_bytes()) + " bytes is left out");
      std::fwrite(note.data(), 1, note.size(), file);
    }
    std::fprintf(stderr, "%spsx-record: %llu lines; %s\n", isatty(STDERR_FILENO) == 1 ? "\r\x1b[K" : "",
                 recorder.lines(), ending.c_str());
  }
  if (corvanel::tools::stop_signalled()) {
    // A fresh wait for the leave-taking line: the stop has been taken note of.
    corvanel::tools::forget_stop_signal(stop_fd);
    send_all(fd, "exit\n", EXIT_SEND_TIMEOUT_S, stop_fd);
  }
  close(fd);
  const std::string last = comment_line(ending);
  std::fwrite(last.data(), 1, last.size(), file);
  if (std::fclose(file) != 0) {
    std::fprintf(stderr, "psx-record: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  if (failed) {
    std::fprintf(stderr, "psx-record: %s\n", ending.c_str());
    return 1;
  }
  return 0;
}

// Runs the real psx-sim executable and talks to it over TCP like the bridge does. Every wait is
// bounded by a generous deadline; nothing here asserts on how long something took.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "flight/geodesy.h"

extern char** environ;

namespace {

constexpr double STARTUP_DEADLINE_S = 30.0;
constexpr double COLLECT_S = 5.0;
constexpr double CLOSE_DEADLINE_S = 15.0;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// psx-sim as a child process whose standard output is a pipe; killed if the test ends early.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& arguments) {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> storage = {PSX_SIM_PATH};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    for (std::string& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, PSX_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    stdout_fd_ = out[0];
  }

  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_fd_ >= 0) close(stdout_fd_);
  }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }

  // The first line of standard output, without its "\n", or nothing by the deadline.
  std::optional<std::string> first_line(double deadline_s) {
    std::string text;
    while (now_s() < deadline_s) {
      pollfd fd{stdout_fd_, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char c;
      if (read(stdout_fd_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
    return std::nullopt;
  }

  // Sends `signal` and waits for the exit; the wait status, or nothing by the deadline.
  std::optional<int> stop(int signal, double deadline_s) {
    kill(pid_, signal);
    while (now_s() < deadline_s) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

struct ReceivedLine {
  double time_s;
  std::string text;
};

// One TCP client of psx-sim that keeps every line it receives with its arrival time.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool closed_by_server() const { return closed_; }
  const std::vector<ReceivedLine>& lines() const { return lines_; }

  bool send_text(const std::string& text) {
    return send(fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  }

  // Reads what is waiting (call when poll says the socket is readable).
  void read_available() {
    char block[4096];
    const ssize_t received = recv(fd_, block, sizeof block, 0);
    if (received <= 0) {
      closed_ = true;
      return;
    }
    const double now = now_s();
    buffer_.append(block, static_cast<std::size_t>(received));
    std::size_t feed;
    while ((feed = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(ReceivedLine{now, buffer_.substr(0, feed)});
      buffer_.erase(0, feed + 1);
    }
  }

  std::set<std::string> variable_names() const {
    std::set<std::string> names;
    for (const ReceivedLine& line : lines_) names.insert(line.text.substr(0, line.text.find('=')));
    return names;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
  std::string buffer_;
  std::vector<ReceivedLine> lines_;
};

// Reads from every client that is still open until `until_s`, or until all in `wait_for_close`
// have been closed by the server.
void pump(const std::vector<Client*>& clients, double until_s, const std::vector<Client*>& wait_for_close = {}) {
  while (now_s() < until_s) {
    if (!wait_for_close.empty()) {
      bool all_closed = true;
      for (const Client* client : wait_for_close) all_closed &= client->closed_by_server();
      if (all_closed) return;
    }
    std::vector<pollfd> fds;
    std::vector<Client*> open;
    for (Client* client : clients) {
      if (client->closed_by_server()) continue;
      fds.push_back(pollfd{client->fd(), POLLIN, 0});
      open.push_back(client);
    }
    if (fds.empty()) return;
    if (poll(fds.data(), static_cast<nfds_t>(fds.size()), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents != 0) open[i]->read_available();
    }
  }
}

std::vector<double> fields(const std::string& line) {
  std::vector<double> values;
  std::size_t start = line.find('=') + 1;
  for (;;) {
    const std::size_t end = line.find(';', start);
    values.push_back(std::strtod(line.substr(start, end - start).c_str(), nullptr));
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

TEST(PsxSimProcessTest, ServesDemandedVariablesOnlyAndConsistentPositions) {
  SimProcess sim({"--port", "0"});
  ASSERT_TRUE(sim.started());
  const std::optional<std::string> first = sim.first_line(now_s() + STARTUP_DEADLINE_S);
  ASSERT_TRUE(first.has_value());
  const std::string prefix = "psx-sim listening on 127.0.0.1:";
  ASSERT_TRUE(first->starts_with(prefix)) << *first;
  const int port = std::atoi(first->substr(prefix.size()).c_str());
  ASSERT_GT(port, 0) << *first;

  Client plain(port);
  Client demanding(port);
  ASSERT_TRUE(plain.connected() && demanding.connected());
  ASSERT_TRUE(plain.send_text("clientName=Plain\n"));
  ASSERT_TRUE(demanding.send_text("clientName=Corvanel\ndemand=Qs483\ndemand=Qi271\n"));
  pump({&plain, &demanding}, now_s() + COLLECT_S);
  ASSERT_FALSE(plain.closed_by_server());
  ASSERT_FALSE(demanding.closed_by_server());

  EXPECT_EQ(plain.variable_names(), (std::set<std::string>{"Qs121", "Qs118"}));
  EXPECT_EQ(demanding.variable_names(), (std::set<std::string>{"Qs121", "Qs118", "Qs483", "Qi271"}));

  // Ground speed from the positions of consecutive Qs121 lines over the whole run, against the
  // mean of the Qi271 values reported meanwhile.
  std::vector<ReceivedLine> positions;
  double reported_sum_kt = 0.0;
  int reported_count = 0;
  for (const ReceivedLine& line : demanding.lines()) {
    if (line.text.starts_with("Qs121=")) positions.push_back(line);
    if (line.text.starts_with("Qi271=")) {
      reported_sum_kt += fields(line.text).at(0);
      ++reported_count;
    }
  }
  ASSERT_GE(positions.size(), 10u);
  ASSERT_GE(reported_count, 2);
  double path_nm = 0.0;
  for (std::size_t i = 1; i < positions.size(); ++i) {
    const std::vector<double> a = fields(positions[i - 1].text);
    const std::vector<double> b = fields(positions[i].text);
    ASSERT_GE(a.size(), 7u);
    ASSERT_GE(b.size(), 7u);
    path_nm += corvanel::distance_nm(corvanel::rad_to_deg(a[5]), corvanel::rad_to_deg(a[6]),
                                     corvanel::rad_to_deg(b[5]), corvanel::rad_to_deg(b[6]));
  }
  const double hours = (positions.back().time_s - positions.front().time_s) / 3600.0;
  ASSERT_GT(hours, 0.0);
  const double derived_kt = path_nm / hours;
  const double reported_kt = reported_sum_kt / reported_count;
  EXPECT_GT(reported_kt, 100.0);
  EXPECT_NEAR(derived_kt, reported_kt, std::max(10.0, 0.05 * reported_kt));

  // "exit" closes that client only.
  ASSERT_TRUE(plain.send_text("exit\n"));
  pump({&plain, &demanding}, now_s() + CLOSE_DEADLINE_S, {&plain});
  EXPECT_TRUE(plain.closed_by_server());
  EXPECT_FALSE(demanding.closed_by_server());

  // Ctrl-C: every client is closed and the exit status is 0.
  const std::optional<int> status = sim.stop(SIGINT, now_s() + CLOSE_DEADLINE_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  pump({&demanding}, now_s() + CLOSE_DEADLINE_S, {&demanding});
  EXPECT_TRUE(demanding.closed_by_server());
}

TEST(PsxSimProcessTest, RejectsABadCommandLine) {
  SimProcess sim({"--rate", "0"});
  ASSERT_TRUE(sim.started());
  EXPECT_FALSE(sim.first_line(now_s() + STARTUP_DEADLINE_S).has_value());
  const std::optional<int> status = sim.stop(0, now_s() + CLOSE_DEADLINE_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 2);
}

}  // namespace

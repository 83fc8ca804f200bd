// Runs the real psx-record against a listening socket of the test's own, which plays PSX: it
// sends chosen bytes and keeps what psx-record sends. Every wait is bounded by a generous deadline.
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

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/psx-record/recording.h"

extern char** environ;

namespace {

constexpr double DEADLINE_S = 15.0;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A loopback listener on a free port that accepts one client.
class FakePsx {
 public:
  FakePsx() {
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listen_fd_, 1) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~FakePsx() {
    if (client_fd_ >= 0) close(client_fd_);
    close(listen_fd_);
  }
  FakePsx(const FakePsx&) = delete;
  FakePsx& operator=(const FakePsx&) = delete;

  int port() const { return port_; }

  bool accept_client() {
    pollfd fd{listen_fd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(DEADLINE_S * 1000)) != 1) return false;
    client_fd_ = accept(listen_fd_, nullptr, nullptr);
    return client_fd_ >= 0;
  }

  bool send_text(const std::string& text) {
    return send(client_fd_, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  }

  // Reads what the client sends until `done` holds for it, the client closes or the deadline.
  std::string received_until(bool (*done)(const std::string&)) {
    const double deadline = now_s() + DEADLINE_S;
    while (!done(received_) && now_s() < deadline) {
      pollfd fd{client_fd_, POLLIN, 0};
      if (poll(&fd, 1, 50) != 1) continue;
      char block[4096];
      const ssize_t count = recv(client_fd_, block, sizeof block, 0);
      if (count <= 0) break;
      received_.append(block, static_cast<std::size_t>(count));
    }
    return received_;
  }

  void close_client() {
    close(client_fd_);
    client_fd_ = -1;
  }

 private:
  int listen_fd_ = -1;
  int client_fd_ = -1;
  int port_ = 0;
  std::string received_;
};

// psx-record as a child process with the given arguments; killed if the test ends early.
class RecordProcess {
 public:
  explicit RecordProcess(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), PSX_RECORD_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, PSX_RECORD_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~RecordProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  RecordProcess(const RecordProcess&) = delete;
  RecordProcess& operator=(const RecordProcess&) = delete;

  // Sends `signal` (0: none) and waits for the exit status; nothing by the deadline.
  std::optional<int> exit_code(int signal) {
    if (signal != 0) kill(pid_, signal);
    const double deadline = now_s() + DEADLINE_S;
    while (now_s() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status)) return std::nullopt;
        return WEXITSTATUS(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
};

std::string temporary_path() {
  char path[] = "/tmp/psx-record-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  return path;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

bool registered(const std::string& received) { return received.find("demand=Qs562\n") != std::string::npos; }
bool said_exit(const std::string& received) { return received.ends_with("exit\n"); }

constexpr const char* REGISTRATION = "clientName=psx-record\ndemand=Qs483\ndemand=Qi271\ndemand=Qi219\ndemand=Qs562\n";

// The lines PSX sends in the tests, and what psx-record must make of them.
const std::string SENT = "id=2\r\nversion=10.181\r\nQs121=1;2;3;4;5;6;7\r\n\r\nQs118=4721 ; odd  \r\nlf only\nQs4";
const std::vector<std::string> RECORDED = {"id=2", "version=10.181", "Qs121=1;2;3;4;5;6;7", "", "Qs118=4721 ; odd  ",
                                           "lf only", "Qs483=1405;15;-2;270;25;-35"};

TEST(PsxRecordProcessTest, RecordsEveryLineAndLeavesWithExitOnAStopSignal) {
  for (const int signal : {SIGINT, SIGTERM}) {
    FakePsx psx;
    ASSERT_GT(psx.port(), 0);
    const std::string path = temporary_path();
    RecordProcess record({"127.0.0.1", std::to_string(psx.port()), path});
    ASSERT_TRUE(psx.accept_client());
    EXPECT_EQ(psx.received_until(registered), REGISTRATION);
    ASSERT_TRUE(psx.send_text(SENT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(psx.send_text("83=1405;15;-2;270;25;-35\r\nunfinished"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(record.exit_code(signal), 0);
    EXPECT_EQ(psx.received_until(said_exit), std::string(REGISTRATION) + "exit\n");  // and nothing else

    const std::string text = file_text(path);
    std::remove(path.c_str());
    EXPECT_TRUE(text.starts_with("# psx-record: lines received from PSX at 127.0.0.1:" + std::to_string(psx.port())));
    EXPECT_NE(text.find("\n# an unfinished line of 10 bytes is left out\n# stopped by the user after "), std::string::npos)
        << text;
    const corvanel::psx_record::ParsedRecording parsed = corvanel::psx_record::parse_recording(text);
    ASSERT_EQ(parsed.error, "");
    std::vector<std::string> lines;
    for (const corvanel::psx_record::RecordedLine& line : parsed.lines) lines.push_back(line.text);
    EXPECT_EQ(lines, RECORDED);
    ASSERT_EQ(parsed.lines.size(), RECORDED.size());
    EXPECT_GE(parsed.lines.back().time_ms - parsed.lines.front().time_ms, 250);  // arrival times, not write times
  }
}

TEST(PsxRecordProcessTest, EndsWhenPsxClosesTheConnection) {
  FakePsx psx;
  ASSERT_GT(psx.port(), 0);
  const std::string path = temporary_path();
  RecordProcess record({"127.0.0.1", std::to_string(psx.port()), path});
  ASSERT_TRUE(psx.accept_client());
  psx.received_until(registered);
  ASSERT_TRUE(psx.send_text("id=2\r\nexit\r\n"));
  psx.close_client();
  EXPECT_EQ(record.exit_code(0), 0);
  const std::string text = file_text(path);
  std::remove(path.c_str());
  EXPECT_NE(text.find(" id=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" exit\n# PSX closed the connection after "), std::string::npos) << text;
}

TEST(PsxRecordProcessTest, RefusesBadArgumentsAndAnUnreachableServer) {
  const std::string path = temporary_path();
  std::remove(path.c_str());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"127.0.0.1", "10747"}, std::vector<std::string>{"127.0.0.1", "0", path},
        std::vector<std::string>{"127.0.0.1", "http", path}, std::vector<std::string>{"--verbose", "1", path}}) {
    RecordProcess record(arguments);
    EXPECT_EQ(record.exit_code(0), 2) << arguments[1];
  }
  int unused_port = 0;
  {
    FakePsx closed;  // a port that was free a moment ago and is closed again
    unused_port = closed.port();
  }
  RecordProcess record({"127.0.0.1", std::to_string(unused_port), path});
  EXPECT_EQ(record.exit_code(0), 1);
  EXPECT_NE(access(path.c_str(), F_OK), 0);  // no file is left behind
  RecordProcess unwritable({"127.0.0.1", "10747", "/nonexistent/folder/recording"});
  EXPECT_EQ(unwritable.exit_code(0), 1);
}

}  // namespace

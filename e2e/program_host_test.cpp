// ProgramHost::run_shell on this machine: a time-out ends all the command started, and the
// command holds no descriptor of the harness. (The same inside the Darwin userland is in
// e2e_darwin_test.)
#include "e2e/program_host.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "e2e/monotonic_seconds.h"

namespace corvanel::e2e {
namespace {

// Whether process `pid` runs: it exists and is not a zombie (Linux's /proc).
bool runs(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

long recorded(const std::string& path) {
  std::ifstream file(path);
  long pid = 0;
  file >> pid;
  return pid;
}

TEST(ProgramHost, ATimeOutEndsTheCommandWithAllItStarted) {
  const std::string folder = testing::TempDir() + std::to_string(::getpid()) + "-";
  const std::string shell_pid = folder + "run-shell-shell.pid";
  const std::string background_pid = folder + "run-shell-background.pid";
  const std::string foreground_pid = folder + "run-shell-foreground.pid";
  const double started = monotonic_seconds();
  const auto [status, output] = ProgramHost::native().run_shell(
      "echo $$ >'" + shell_pid + "'; sleep 300 & echo $! >'" + background_pid + "'; /bin/bash -c 'echo $$ >\"" +
          foreground_pid + "\"; exec sleep 301'; echo not reached",
      1.0);
  EXPECT_EQ(status, -1);
  EXPECT_LT(monotonic_seconds() - started, 5.0);
  EXPECT_EQ(output, "");
  for (const std::string& file : {shell_pid, background_pid, foreground_pid}) {
    const long pid = recorded(file);
    ASSERT_GT(pid, 0) << file;
    // The orphans go to whoever reaps them; what counts is that they no longer run.
    const double deadline = monotonic_seconds() + 5.0;
    while (runs(pid) && monotonic_seconds() < deadline) ::usleep(10000);
    EXPECT_FALSE(runs(pid)) << file << ": process " << pid << " still runs";
    if (runs(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }
}

TEST(ProgramHost, TheCommandHoldsNoDescriptorButItsStandardOnes) {
  // What the command may rightly find open: its three, and whatever this process leaves open to
  // every child (none of the harness's own making).
  std::set<int> expected = {0, 1, 2};
  for (int fd = 3; fd < 64; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && (flags & FD_CLOEXEC) == 0) expected.insert(fd);
  }
  const auto [status, output] = ProgramHost::native().run_shell(
      "for n in $(seq 0 63); do [ -e /proc/$$/fd/$n ] && echo $n $(readlink /proc/$$/fd/$n); done; true", 10.0);
  ASSERT_EQ(status, 0);
  std::set<int> open;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) open.insert(std::stoi(line));
  EXPECT_EQ(open, expected) << output;
}

}  // namespace
}  // namespace corvanel::e2e

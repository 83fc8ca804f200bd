// ProgramHost::run_shell on this machine: a time-out ends all the command started, and the
// command holds no descriptor of the harness. (The same inside the Darwin userland is in
// e2e_darwin_test.) An emulated host starts the arm64 program through the emulator wherever a
// test starts one of ours, directly or through a wrapper.
#include "e2e/program_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/network_namespaces.h"
#include "e2e/pty_process.h"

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


// A fake pair of builds: `native/corvanel-standin`, which this machine would run, and
// `arm64/corvanel-standin`, which the emulator is to run; each, and the fake emulator, records
// its start in `starts`. The fake emulator takes its options as qemu-user's are given
// (`-L FOLDER`) and executes the rest.
class FakeBuilds {
 public:
  FakeBuilds() {
    std::string folder = testing::TempDir() + "corvanel-fake-builds-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) throw std::runtime_error("cannot make " + folder);
    folder_ = folder;
    starts_ = folder_ + "/starts";
    ::mkdir((folder_ + "/native").c_str(), 0755);
    ::mkdir((folder_ + "/arm64").c_str(), 0755);
    write("native/corvanel-standin", "echo native \"$*\" >>'" + starts_ + "'");
    write("arm64/corvanel-standin", "echo arm64 \"$*\" >>'" + starts_ + "'");
    write("emulator", "echo emulator \"$*\" >>'" + starts_ + "'; shift 2; exec \"$@\"");
  }
  ~FakeBuilds() { std::filesystem::remove_all(folder_); }
  FakeBuilds(const FakeBuilds&) = delete;
  FakeBuilds& operator=(const FakeBuilds&) = delete;

  std::string native_program() const { return folder_ + "/native/corvanel-standin"; }
  std::string arm64_program() const { return folder_ + "/arm64/corvanel-standin"; }
  ProgramHost host() const { return ProgramHost::emulated({folder_ + "/emulator", "-L", "/nowhere"}, folder_ + "/arm64"); }

  std::string starts() const {
    std::ifstream file(starts_);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }
  void forget_starts() const { std::remove(starts_.c_str()); }

 private:
  void write(const std::string& name, const std::string& body) const {
    const std::string path = folder_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }

  std::string folder_;
  std::string starts_;
};

TEST(ProgramHost, AnEmulatedHostRunsTheArm64ProgramWhereverATestStartsOneOfOurs) {
  const FakeBuilds builds;
  const std::string program = builds.native_program();
  struct Start {
    const char* what;
    std::string executable;
    std::vector<std::string> arguments;
    const char* needs;  // "root", "namespaces" or nothing
  };
  std::vector<Start> starts = {
      {"directly", program, {"--log", "-port", "5"}, nullptr},
      {"from the arguments of a shell's script", "/bin/sh",
       {"-c", "stty -a >/dev/null; exec \"$0\" --log -port \"$1\"", program, "5"}, nullptr},
      {"from a shell's script", "/bin/sh", {"-c", "cd / && exec " + program + " --log -port 5"}, nullptr},
      {"through env", "/usr/bin/env", {"A=1", program, "--log", "-port", "5"}, nullptr},
      {"through unshare and a shell", "/usr/bin/unshare",
       {"--mount", "--propagation", "private", "/bin/sh", "-c", "mount -t tmpfs none \"$0\" && exec \"$@\"", "/mnt",
        program, "--log", "-port", "5"},
       "root"},
  };
  std::optional<NamespacePair> pair;
  if (!namespaces_unavailable()) {
    pair.emplace();
    const std::vector<std::string> in_namespace = NamespacePair::exec_in(pair->bridge(), program, {"--log", "-port", "5"});
    starts.push_back({"through ip netns exec", in_namespace.front(),
                      std::vector<std::string>(in_namespace.begin() + 1, in_namespace.end()), nullptr});
  } else {
    std::printf("*** ProgramHost: no network namespaces here, so no start through ip netns exec: %s ***\n",
                namespaces_unavailable()->c_str());
  }
  const std::string expected = "emulator -L /nowhere " + builds.arm64_program() + " --log -port 5\narm64 --log -port 5\n";
  for (const Start& start : starts) {
    SCOPED_TRACE(start.what);
    if (start.needs != nullptr && ::geteuid() != 0) {
      std::printf("*** ProgramHost: the start %s needs root: not tried ***\n", start.what);
      continue;
    }
    builds.forget_starts();
    PtyProcess process(ProcessOptions{.program = start.executable, .arguments = start.arguments, .environment = {}, .host = builds.host()});
    const std::optional<ExitStatus> status = process.wait_for_exit(10.0);
    ASSERT_TRUE(status && status->exited && status->code == 0) << process.output() << process.error_output();
    EXPECT_EQ(builds.starts(), expected) << process.output() << process.error_output();
  }
}

}  // namespace
}  // namespace corvanel::e2e

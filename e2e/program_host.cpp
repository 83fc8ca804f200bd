#include "e2e/program_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "e2e/monotonic_seconds.h"

namespace corvanel::e2e {
namespace {

// The value of the environment variable `name`, or `fallback` when it is unset or empty.
std::string environment_value(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

// This machine's `/` as the container sees it.
constexpr const char* SYSTEM_ROOT_INSIDE = "/Volumes/SystemRoot";
constexpr const char* DEFAULT_LAUNCHER = "/opt/darling/bin/darling";

// Records the shell's own process id, which exec passes on to the program, then runs the rest.
constexpr const char* RECORD_PID_AND_RUN = "echo $$ >\"$0\" && exec \"$@\"";
// Runs the command "$1" in a process group of its own, records the group's id, and ends with the
// command's status: a time-out then ends the command with all it started.
constexpr const char* RECORD_GROUP_AND_RUN = "set -m; /bin/bash -c \"$1\" & group=$!; set +m; "
                                             "echo $group >\"$0\"; wait $group";

// How long ending a command inside the container may take.
constexpr double END_INSIDE_S = 5.0;

// qemu-user for arm64, with Debian's arm64 glibc (libc6-arm64-cross) as the programs' system root.
constexpr const char* DEFAULT_ARM64_EMULATOR = "/usr/bin/qemu-aarch64 -L /usr/aarch64-linux-gnu";

// The file of an emulated host's launcher folder to which each launcher adds the name of its
// program when it starts it: how often a wrapper started a program of ours.
constexpr const char* LAUNCHER_STARTS = "starts";

// The programs an emulated host takes from its arm64 build, by file name: the product's, and
// text-trace, which writes what the product's code makes.
bool runs_from_arm64_build(const std::string& name) {
  for (const char* program : {"corvanel", "corvanel-standin", "corvanel-observe", "corvanel-observe-standin",
                              "psx-record", "text-trace"}) {
    if (name == program) return true;
  }
  return false;
}

// Whether `c` may be part of a path as the tests write one: shell quotes, blanks, `=` and the
// shell's operators end a path.
bool is_path_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("/._+-~@%,").find(c) != std::string_view::npos;
}

// `word` in single quotes, for a shell to read as one word.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = text.find_first_not_of(" \t", start)) != std::string::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

}  // namespace

ProgramHost ProgramHost::native() { return ProgramHost{}; }

ProgramHost ProgramHost::darwin(std::string launcher, std::string product_folder) {
  ProgramHost host;
  host.launcher_ = std::move(launcher);
  host.product_folder_ = std::move(product_folder);
  return host;
}

ProgramHost ProgramHost::from_environment() {
  const std::string product = environment_value("CORVANEL_E2E_DARWIN_PRODUCT", "");
  if (product.empty()) return native();
  return darwin(environment_value("CORVANEL_E2E_DARLING", DEFAULT_LAUNCHER), product);
}

ProgramHost ProgramHost::emulated(std::vector<std::string> emulator, std::string arm64_build_folder) {
  ProgramHost host;
  host.emulator_ = std::move(emulator);
  host.arm64_build_folder_ = std::move(arm64_build_folder);
  return host;
}

ProgramHost ProgramHost::under_test() {
  const std::string build = environment_value("CORVANEL_E2E_ARM64_BUILD", "");
  if (build.empty()) return native();
  return emulated(words_of(environment_value("CORVANEL_E2E_ARM64_EMULATOR", DEFAULT_ARM64_EMULATOR)), build);
}

std::string ProgramHost::product_program(const std::string& name) const {
  return product_folder_ + "/" + name;
}

std::string ProgramHost::path_inside(const std::string& path) const {
  return is_darwin() ? SYSTEM_ROOT_INSIDE + path : path;
}

std::vector<std::string> ProgramHost::command(
    const std::string& program, const std::vector<std::string>& arguments,
    const std::vector<std::pair<std::string, std::string>>& environment,
    const std::optional<std::string>& pid_file) const {
  std::vector<std::string> command;
  const std::string file_name = program.substr(program.find_last_of('/') + 1);
  if (is_emulated() && runs_from_arm64_build(file_name)) {
    command = emulator_;
    command.push_back(arm64_build_folder_ + "/" + file_name);
  } else if (is_emulated()) {
    // A wrapper (ip netns exec, unshare, a shell): it starts the programs of ours it names
    // through their launchers.
    command.push_back(program);
    for (const std::string& argument : arguments) command.push_back(with_launchers(argument));
    return command;
  } else if (!is_darwin()) {
    command.push_back(program);
  } else {
    command = {launcher_, "shell"};
    if (pid_file) command.insert(command.end(), {"/bin/bash", "-c", RECORD_PID_AND_RUN, path_inside(*pid_file)});
    command.push_back("/usr/bin/env");
    for (const auto& [name, value] : environment) {
      if (name == "TMPDIR" && value.empty()) {
        command.insert(command.end(), {"-u", "TMPDIR"});
      } else {
        command.push_back(name + "=" + (name == "TMPDIR" ? path_inside(value) : value));
      }
    }
    command.push_back(path_inside(program));
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string ProgramHost::with_launchers(const std::string& text) const {
  std::string result;
  std::size_t start = 0;
  while (start < text.size()) {
    if (!is_path_character(text[start])) {
      result += text[start++];
      continue;
    }
    std::size_t end = start;
    while (end < text.size() && is_path_character(text[end])) ++end;
    const std::string word = text.substr(start, end - start);
    const std::size_t slash = word.find_last_of('/');
    const std::string file_name = slash == std::string::npos ? "" : word.substr(slash + 1);
    result += runs_from_arm64_build(file_name) ? launcher_of(file_name) : word;
    start = end;
  }
  return result;
}

std::string ProgramHost::launcher_of(const std::string& name) const {
  const std::string folder = arm64_build_folder_ + "/emulated";
  const std::string path = folder + "/" + name;
  std::string text = "#!/bin/sh\necho " + name + " >>" + shell_quoted(folder + "/" + LAUNCHER_STARTS) + "\nexec";
  for (const std::string& word : emulator_) text += " " + shell_quoted(word);
  text += " " + shell_quoted(arm64_build_folder_ + "/" + name) + " \"$@\"\n";
  std::ifstream present(path);
  const std::string present_text((std::istreambuf_iterator<char>(present)), std::istreambuf_iterator<char>());
  if (present_text == text) return path;
  // Written beside it and renamed into place, so that a start at the same moment finds the old
  // launcher or the new one, whole.
  ::mkdir(folder.c_str(), 0755);
  const std::string written = path + "." + std::to_string(::getpid()) + ".new";
  {
    std::ofstream file(written, std::ios::trunc);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write the launcher " + written);
  }
  if (::chmod(written.c_str(), 0755) != 0 || ::rename(written.c_str(), path.c_str()) != 0) {
    ::unlink(written.c_str());
    throw std::runtime_error("cannot put the launcher " + path + " in place");
  }
  return path;
}

std::optional<long> wait_for_recorded_pid(const std::string& pid_file, pid_t starter, double timeout_s) {
  const double deadline = monotonic_seconds() + timeout_s;
  for (;;) {
    std::ifstream file(pid_file);
    long pid = 0;
    if (file >> pid && pid > 0) return pid;
    siginfo_t ended{};
    const bool starter_ended = ::waitid(P_PID, static_cast<id_t>(starter), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                               ended.si_pid == starter;
    if (starter_ended || monotonic_seconds() >= deadline) return std::nullopt;
    ::usleep(10000);
  }
}

std::pair<int, std::string> ProgramHost::run_shell(const std::string& shell_command, double timeout_s) const {
  // Inside the container the command's process group is recorded, for a time-out to end there.
  std::string group_file;
  if (is_darwin()) {
    char path[] = "/tmp/corvanel-e2e-group-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return {-1, ""};
    ::close(fd);
    group_file = path;
  }
  std::vector<std::string> texts = is_darwin()
                                       ? std::vector<std::string>{launcher_, "shell", "/bin/bash", "-c", RECORD_GROUP_AND_RUN,
                                                                  path_inside(group_file), shell_command}
                                       : std::vector<std::string>{"/bin/bash", "-c", shell_command};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  int output[2];
  if (::pipe(output) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(output[0]);
    ::close(output[1]);
    return {-1, ""};
  }
  if (pid == 0) {
    // A process group of its own, which a time-out kills whole.
    ::setpgid(0, 0);
    ::dup2(output[1], STDOUT_FILENO);
    ::close(output[0]);
    ::close(output[1]);
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) _exit(127);
    if (nothing != STDIN_FILENO) ::close(nothing);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::setpgid(pid, pid);
  ::close(output[1]);
  std::string text;
  const double deadline = monotonic_seconds() + timeout_s;
  for (bool open = true; open;) {
    const double left_s = deadline - monotonic_seconds();
    if (left_s <= 0) break;
    pollfd watched{output[0], POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(left_s * 1000) + 1) < 0 && errno != EINTR) break;
    if (watched.revents == 0) continue;
    char buffer[4096];
    const ssize_t count = ::read(output[0], buffer, sizeof buffer);
    if (count > 0) text.append(buffer, static_cast<std::size_t>(count));
    open = count > 0 || (count < 0 && errno == EINTR);
  }
  ::close(output[0]);
  int status = 0;
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && monotonic_seconds() < deadline) ::usleep(1000);
  if (ended != pid) {
    // The launcher cannot pass SIGKILL on: the command's group inside is killed there first,
    // once the launcher has had time to record it.
    if (is_darwin()) {
      if (const auto group = wait_for_recorded_pid(group_file, pid, END_INSIDE_S)) {
        run_shell("kill -KILL -- -" + std::to_string(*group), END_INSIDE_S);
      }
    }
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  if (!group_file.empty()) ::unlink(group_file.c_str());
  if (ended != pid) return {-1, text};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace corvanel::e2e

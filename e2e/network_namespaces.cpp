#include "e2e/network_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace corvanel::e2e {
namespace {

constexpr const char* NAME_PREFIX = "cvnt-";
constexpr const char* BRIDGE_END = "cvb0";
constexpr const char* PSX_END = "cvp0";
constexpr const char* PREFIX_LENGTH = "/29";

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a command line of fixed words (no quoting needed) with its standard error joined to its
// output.
CommandResult run(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe)) {
    result.output.append(buffer, count);
  }
  result.status = ::pclose(pipe);
  return result;
}

void run_or_throw(const std::string& command) {
  const CommandResult result = run(command);
  if (result.status != 0) {
    throw std::runtime_error("'" + command + "' failed: " + result.output);
  }
}

std::string etc_folder(const std::string& name_space) { return "/etc/netns/" + name_space; }

void remove_namespace(const std::string& name_space) {
  run(ip_command() + " netns delete " + name_space);
  run("rm -rf " + etc_folder(name_space));
  ::rmdir("/etc/netns");  // only when no other namespace has files there
}

// Removes what runs that died before their clean-up left: names of this prefix whose process no
// longer lives.
void remove_stale_namespaces() {
  std::istringstream listed(run(ip_command() + " netns list").output);
  std::string line;
  while (std::getline(listed, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind(NAME_PREFIX, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + std::strlen(NAME_PREFIX), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      remove_namespace(name);
    }
  }
}

}  // namespace

std::string ip_command() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "ip";
}

NamespacePair::NamespacePair() {
  static std::atomic<int> sequence{0};
  const std::string stem = NAME_PREFIX + std::to_string(::getpid()) + "-" +
                           std::to_string(sequence++);
  bridge_ = stem + "-b";
  psx_ = stem + "-p";
  remove_stale_namespaces();
  const std::string ip = ip_command();
  try {
    run_or_throw(ip + " netns add " + bridge_);
    run_or_throw(ip + " netns add " + psx_);
    // The pair is made inside the bridge's namespace, its other end moved straight into PSX's:
    // neither end ever exists outside them.
    run_or_throw(ip + " -n " + bridge_ + " link add " + BRIDGE_END + " type veth peer name " +
                 PSX_END + " netns " + psx_);
    run_or_throw(ip + " -n " + bridge_ + " address add " + BRIDGE_ADDRESS + PREFIX_LENGTH +
                 " dev " + BRIDGE_END);
    run_or_throw(ip + " -n " + psx_ + " address add " + PSX_ADDRESS + PREFIX_LENGTH + " dev " +
                 PSX_END);
    for (const auto& [name_space, end] : {std::pair{bridge_, BRIDGE_END}, std::pair{psx_, PSX_END}}) {
      run_or_throw(ip + " -n " + name_space + " link set lo up");
      run_or_throw(ip + " -n " + name_space + " link set " + end + " up");
    }
  } catch (...) {
    remove_namespace(bridge_);
    remove_namespace(psx_);
    throw;
  }
}

NamespacePair::~NamespacePair() {
  remove_namespace(bridge_);
  remove_namespace(psx_);
}

void NamespacePair::set_psx_link(bool up) {
  run_or_throw(ip_command() + " -n " + psx_ + " link set " + PSX_END + (up ? " up" : " down"));
}

void NamespacePair::set_psx_address(const std::string& address, bool add) {
  run_or_throw(ip_command() + " -n " + psx_ + " address " + (add ? "add " : "del ") + address +
               " dev " + PSX_END);
}

void NamespacePair::add_bridge_address_with_broadcast(const std::string& address) {
  run_or_throw(ip_command() + " -n " + bridge_ + " address add " + address + " brd + dev " + BRIDGE_END);
}

void NamespacePair::write_bridge_etc_file(const std::string& name, const std::string& text) {
  ::mkdir("/etc/netns", 0755);
  ::mkdir(etc_folder(bridge_).c_str(), 0755);
  std::ofstream file(etc_folder(bridge_) + "/" + name, std::ios::trunc);
  file << text;
  if (!file.flush()) throw std::runtime_error("cannot write " + etc_folder(bridge_) + "/" + name);
}

std::vector<std::string> NamespacePair::exec_in(const std::string& name_space,
                                                const std::string& program,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {ip_command(), "netns", "exec", name_space, program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

NamespacePair::Entered::Entered(const std::string& name_space) {
  original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int target = ::open(("/run/netns/" + name_space).c_str(), O_RDONLY | O_CLOEXEC);
  if (original_ < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
    const int error = errno;
    if (target >= 0) ::close(target);
    if (original_ >= 0) ::close(original_);
    throw std::system_error(error, std::generic_category(), "entering " + name_space);
  }
  ::close(target);
}

NamespacePair::Entered::~Entered() {
  ::setns(original_, CLONE_NEWNET);
  ::close(original_);
}

std::optional<std::string> namespaces_unavailable() {
  if (::geteuid() != 0) return "network namespaces need root; running as uid " + std::to_string(::geteuid());
  if (run(ip_command() + " -V").status != 0) return "no ip command (iproute2)";
  try {
    const NamespacePair probe;
  } catch (const std::exception& failure) {
    return std::string("network namespaces cannot be made here: ") + failure.what();
  }
  return std::nullopt;
}

}  // namespace corvanel::e2e

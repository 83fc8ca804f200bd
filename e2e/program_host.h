#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanel::e2e {

// Where an end-to-end test runs a program under test: on this machine as it is, inside the
// Darwin userland (Darling), whose launcher starts a Mach-O program in its container, or as an
// arm64 Linux program under an emulator (qemu-user). Inside the container this machine's `/` is
// `/Volumes/SystemRoot`, the network is this machine's, and a signal sent to the launcher reaches
// the program. Under qemu-user the program is the emulator's process itself: it has the process
// id, the files, the network and the signals of a native one.
class ProgramHost {
 public:
  // Programs run directly.
  static ProgramHost native();

  // Programs run inside the Darwin userland through `launcher` (the `darling` command), with
  // the programs of the product taken from `product_folder`, an unpacked universal tarball.
  static ProgramHost darwin(std::string launcher, std::string product_folder);

  // The host the test's environment names: Darwin when CORVANEL_E2E_DARWIN_PRODUCT names an
  // unpacked universal tarball (the launcher is CORVANEL_E2E_DARLING, by default
  // /opt/darling/bin/darling), otherwise native().
  static ProgramHost from_environment();

  // The programs of the product (corvanel, corvanel-standin, corvanel-observe,
  // corvanel-observe-standin, psx-record) and text-trace run as the programs of the same name in
  // the top folder of `arm64_build_folder`, an arm64 Linux build tree, through `emulator` (the
  // emulator's path and its first arguments, such as /usr/bin/qemu-aarch64 -L
  // /usr/aarch64-linux-gnu); every other program (psx-sim, a shell) runs natively. Such a
  // program is a wrapper when it names programs of ours in its arguments (ip netns exec NS
  // PROGRAM, unshare ... PROGRAM, sh -c 'exec PROGRAM ...' or sh -c '...' PROGRAM): each path in
  // them whose file name is one of those programs is replaced by the path of its launcher,
  // `emulated/NAME` in the arm64 build folder, a shell script (written when missing or when the
  // emulator changed) that executes the emulator with the arm64 program and the arguments it was
  // given, so that the emulator runs where the wrapper starts the program, with the same process;
  // each launcher first adds a line with its program's name to `emulated/starts`.
  static ProgramHost emulated(std::vector<std::string> emulator, std::string arm64_build_folder);

  // The host of the programs under test for the tests that run on any host: emulated when
  // CORVANEL_E2E_ARM64_BUILD names an arm64 build tree (the emulator command is
  // CORVANEL_E2E_ARM64_EMULATOR, its words split at blanks, by default /usr/bin/qemu-aarch64 -L
  // /usr/aarch64-linux-gnu), otherwise native().
  static ProgramHost under_test();

  bool is_darwin() const { return !launcher_.empty(); }
  bool is_emulated() const { return !emulator_.empty(); }

  // The program `name` of the product (corvanel, corvanel-observe, psx-record, corvanel-agent) in
  // the product folder, as this machine names it. Only for a Darwin host.
  std::string product_program(const std::string& name) const;

  // The path by which a program on this host sees the file that this machine calls `path`
  // (absolute).
  std::string path_inside(const std::string& path) const;

  // The argument vector that starts `program` (this machine's path) with `arguments` and the
  // environment additions `environment` on this host; the first element is what to execute. A
  // native command is the program itself, its environment left to execve; an emulated one the
  // emulator and the arm64 program, for a program the arm64 build holds, and for a wrapper the
  // wrapper with its programs of ours replaced by their launchers (see emulated()). A Darwin command
  // carries the additions itself, since the container sets PATH, HOME and TMPDIR of its own;
  // there a TMPDIR value is a path of this machine, mapped, and an empty one removes TMPDIR, so
  // that the program falls back to what the system names. When `pid_file` is given, the
  // program's own process id on its host (inside the container) is written there first.
  std::vector<std::string> command(const std::string& program, const std::vector<std::string>& arguments,
                                   const std::vector<std::pair<std::string, std::string>>& environment,
                                   const std::optional<std::string>& pid_file = std::nullopt) const;

  // Runs `shell_command` with bash on this host, waits at most `timeout_s` and returns its
  // exit status (-1 when it did not end in time or could not run) and its standard output. The
  // command runs in a process group of its own, which a time-out kills whole, inside the
  // container too.
  std::pair<int, std::string> run_shell(const std::string& shell_command, double timeout_s) const;

 private:
  // `text` with every path of a program the arm64 build holds (a word of path characters with a
  // slash, whose file name is that program's) replaced by the path of its launcher.
  std::string with_launchers(const std::string& text) const;

  // The path of the launcher of the arm64 program `name`, written first when it is missing or
  // out of date. Throws std::runtime_error when it cannot be written.
  std::string launcher_of(const std::string& name) const;

  std::string launcher_;
  std::string product_folder_;
  std::vector<std::string> emulator_;
  std::string arm64_build_folder_;
};

// The process id that `pid_file` records (as ProgramHost::command has the program record it),
// waiting at most `timeout_s` for one while `starter`, a child of this process that is to record
// it, has not ended; nothing when none came. `starter` is not reaped.
std::optional<long> wait_for_recorded_pid(const std::string& pid_file, pid_t starter, double timeout_s);

}  // namespace corvanel::e2e

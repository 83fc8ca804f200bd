#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// How psx-sim was asked to run.
struct SimOptions {
  std::string host = "127.0.0.1";        // address or name to listen on
  int port = 10747;                      // 0 asks the system for a free port
  double rate_hz = 10.0;                 // Qs121 lines per second, in (0, 1000]
  std::string scenario = "default";      // one of all_scenarios()
  std::optional<double> drop_after_s;    // close each connection this long after accepting it
  std::optional<double> silence_s;       // with silence_every_s: send nothing for this long ...
  std::optional<double> silence_every_s;  // ... every this many seconds (silence_s < silence_every_s)
  bool split_lines = false;              // write every line in two pieces, pausing between them
  bool crlf = false;                     // end lines with "\r\n" instead of "\n"
  bool noise = false;                    // now and then "#" placeholders and garbage lines
};

// What the command line asks for.
struct CommandLine {
  enum class Action { run, help, fail };
  Action action = Action::run;
  SimOptions options;  // meaningful when action is run
  std::string error;   // one line saying what is wrong, when action is fail
};

// Reads psx-sim's arguments (without the program name). Each option takes its value either as the
// next argument or after "=" ("--port 0", "--port=0"). "--help" or "-h" anywhere gives help;
// an unknown option, a missing or unreadable value, a value out of range, an unknown scenario, or
// only one of --silence and --silence-every gives fail with a message.
CommandLine parse_command_line(const std::vector<std::string_view>& arguments);

// The --help text: usage, every option with its default, and the scenarios. Ends in "\n".
std::string usage_text();

}  // namespace corvanel::psx_sim

#include <cstdio>
#include <string_view>
#include <vector>

#include "tools/psx-sim/sim_options.h"
#include "tools/psx-sim/sim_server.h"

int main(int argc, char** argv) {
  using corvanel::psx_sim::CommandLine;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const CommandLine command_line = corvanel::psx_sim::parse_command_line(arguments);
  switch (command_line.action) {
    case CommandLine::Action::help:
      std::fputs(corvanel::psx_sim::usage_text().c_str(), stdout);
      return 0;
    case CommandLine::Action::fail:
      std::fprintf(stderr, "psx-sim: %s\nTry psx-sim --help.\n", command_line.error.c_str());
      return 2;
    case CommandLine::Action::run:
      break;
  }
  return corvanel::psx_sim::run_sim_server(command_line.options);
}

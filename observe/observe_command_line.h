#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// What corvanel-observe was asked to do.
struct ObserveOptions {
  bool json = false;                // --json: each payload text as received, one per line
  std::optional<long> count;        // --count N: stop with status 0 after N notifications
  std::optional<double> timeout_s;  // --timeout S: stop with status 1 after S seconds without one
};

// What reading the command line decided: the options to observe with, or an exit with a status
// and the texts for standard output and standard error.
struct ObserveCommandLine {
  std::optional<ObserveOptions> options;
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// Reads `arguments` (those after the program's own name): --json, --count N (a whole number from
// 1), --timeout S (seconds, a decimal number above 0), -h/--help, --version; a value may also be
// joined to its option with "=". An option given twice takes its last value. Help gives status 0
// and the help text on standard output, version status 0 and "corvanel-observe <version>"; every
// error gives status 2 with the usage line and "<program>: error: <message>" on standard error.
ObserveCommandLine parse_observe_arguments(std::string_view program_name,
                                           const std::vector<std::string>& arguments);

}  // namespace corvanel

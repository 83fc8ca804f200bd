#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efb/efb_output.h"

namespace corvanel {

// Where PSX listens, as given on the command line or by default.
struct PsxEndpoint {
  std::string host;
  int port = 0;
};

// What reading the command line decided: either the endpoint to use, or an exit with a status
// and the texts for standard output and standard error.
struct CommandLineOutcome {
  std::optional<PsxEndpoint> endpoint;
  bool log_events = false;  // --log: event lines instead of panels
  EfbSettings efb;          // --efb, --xgps, --callsign
  int exit_status = 0;
  std::string standard_output;
  std::string standard_error;
};

// Reads `arguments` (those after the program's own name) like a standard option parser:
// -ip/--ip ADDRESS, -port/--port PORT (a whole number within 1..65535), --log, -h/--help,
// -version/--version, --efb HOST[:PORT] or --efb auto and --xgps HOST[:PORT] (each repeatable;
// an IPv6 address with a port in brackets, "[::1]:4000"), --callsign NAME (1 to 8 letters,
// digits or spaces); a value may also be joined to its option with "=", and "--" ends the
// options. An option given twice takes its last value. Help gives status 0 and the help text on
// standard output, version status 0 and "corvanel <major.minor.patch>" (whichever of the two
// comes first wins); every error gives status 2 with the usage summary and
// "<program>: error: <message>" on standard error.
// `program_name` is the name the program was started under, as shown in the usage summary.
CommandLineOutcome parse_arguments(std::string_view program_name,
                                   const std::vector<std::string>& arguments);

}  // namespace corvanel

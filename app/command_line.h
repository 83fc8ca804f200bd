#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/address_cast.h"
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

// The most bytes an options file (--config) may hold; a larger one is refused.
inline constexpr std::size_t OPTIONS_FILE_MAX_BYTES = 64 * 1024;

// What reading an options file gave: its first bytes, or why it could not be read.
struct OptionsFileText {
  std::string text;     // at most OPTIONS_FILE_MAX_BYTES + 1 bytes, so that a larger file shows
  std::string failure;  // the system's reason ("No such file or directory"); empty when read
};

// What the command line needs from the system, given by the shell (app/entry.cpp) and by tests.
struct CommandLineSystem {
  // Reads the options file at `path` as given. Without it, --config cannot be read.
  std::function<OptionsFileText(const std::string& path)> read_options_file;
  // The kind of a numeric address given as `host`; unicast for a host name. Without it every
  // host counts as unicast.
  std::function<AddressCast(const std::string& host)> cast_of_host;
};

// Reads `arguments` (those after the program's own name) like a standard option parser:
// -ip/--ip ADDRESS (PSX_HOST_SEARCH, "auto", asks the bridge to find PSX; it is kept as the
// host), -port/--port PORT (a whole number within 1..65535), --log, -h/--help,
// -version/--version, --efb HOST[:PORT] or --efb auto and --xgps HOST[:PORT] (each repeatable;
// an IPv6 address with a port in brackets, "[::1]:4000"; a broadcast or multicast address is
// refused), --callsign NAME (1 to 8 letters, digits or spaces), --config FILE; a value may also
// be joined to its option with "=", and "--" ends the options. An option given twice takes its
// last value.
//
// --config FILE (at most once) reads the options file through `system` before the command
// line's other options, so that those win: one option to a line, its value after blanks or "=",
// the value being the rest of the line with the blanks around it trimmed (no quoting); blank
// lines and lines whose first non-blank character is "#" are skipped; a UTF-8 byte order mark
// and carriage returns at line ends are allowed. A file that cannot be read, is larger than
// OPTIONS_FILE_MAX_BYTES, is no UTF-8 text, holds a control character, or has a line with
// --config, --help or --version or any error of the command line is refused; a line's error
// reads "FILE:LINE: " followed by the command line's message for it.
//
// Help gives status 0 and the help text on standard output, version status 0 and
// "corvanel <major.minor.patch>" (whichever of the two comes first on the command line wins,
// and the options file is then not read); every error gives status 2 with the usage summary and
// "<program>: error: <message>" on standard error.
// `program_name` is the name the program was started under, as shown in the usage summary.
CommandLineOutcome parse_arguments(std::string_view program_name,
                                   const std::vector<std::string>& arguments,
                                   const CommandLineSystem& system = {});

}  // namespace corvanel

#pragma once

#include "tools/psx-sim/sim_options.h"

namespace corvanel::psx_sim {

// Runs psx-sim with `options` (which parse_command_line accepted) until SIGINT or SIGTERM: listens,
// prints "psx-sim listening on ADDRESS:PORT" as the first line on standard output, flies the
// scenario and serves every client that connects, with one status line per client on standard
// error. Installs its own handlers for SIGINT and SIGTERM and ignores SIGPIPE for the rest of the
// process. Returns the exit status: 0 after a stop by signal (every client closed), 1 when it
// cannot listen or poll fails.
int run_sim_server(const SimOptions& options);

}  // namespace corvanel::psx_sim

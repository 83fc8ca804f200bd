#pragma once

namespace corvanel {

// corvanel-observe: reads the command line, binds CoreFoundation from `corefoundation_path`,
// registers with the distributed center for the bridge's notifications and prints one line per
// notification until --count is reached (status 0), --timeout passes without one (status 1),
// or SIGINT, SIGTERM or SIGHUP arrives (status 0). Returns 1 after a failure (its message on
// standard error) and 2 after a command-line error.
int run_observer(int argc, char** argv, const char* corefoundation_path);

}  // namespace corvanel

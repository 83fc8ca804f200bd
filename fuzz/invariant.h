#pragma once

#include <cstdio>
#include <cstdlib>

namespace corvanel {

// Aborts, naming `what`, unless `condition` holds: the fuzz targets' way to report a broken
// invariant, which libFuzzer then records as a crash with its input.
inline void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

}  // namespace corvanel

#pragma once

#include <time.h>

namespace corvanel::e2e {

// The CLOCK_MONOTONIC reading in seconds: the clock of the stand-in CoreFoundation's log ("t"),
// so that the tests' own readings compare with the log's.
inline double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace corvanel::e2e

#pragma once

#include <cstdint>
#include <functional>

namespace corvanel {

// A monotonic clock reading in seconds. Its origin is arbitrary; only differences between two
// readings of the same clock mean anything. Tests pass their own function to control time.
using MonotonicClock = std::function<double()>;

// Whole seconds since 1970-01-01T00:00:00 UTC, as the wall clock says now. Tests pass their own
// function to fix the time of day.
using UtcClock = std::function<std::int64_t()>;

// Reads the system's steady clock, in seconds.
double read_monotonic_seconds();

// Reads the system's wall clock, in whole seconds since the Unix epoch (the fraction dropped).
std::int64_t read_utc_epoch_seconds();

// The UTC time of day in whole seconds (0..86399) at the reading of `clock`: its epoch seconds
// modulo 86400, floored, so a reading before 1970 also gives a time of day. Reads `clock` once.
int utc_seconds_since_midnight(const UtcClock& clock);

}  // namespace corvanel

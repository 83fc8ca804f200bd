#pragma once

#include <array>
#include <string>

#include "common/clock.h"
#include "flight/aircraft_state.h"

namespace corvanel {

// The three live data lines of a ready `state`, line 1 to line 3. Stores nothing.
std::array<std::string, 3> build_live_status(const AircraftState& state);

// `value` with one decimal (exact rounding, halves to even), then trailing "0" and "." removed:
// 12.04 gives "12", 2.46 gives "2.5", -0.04 gives "-0".
std::string format_max_1_decimal(double value);

// The UTC time of day at the reading of `clock` as "HH:MM:SSz", 9 characters.
std::string utc_time_label(const UtcClock& clock);

}  // namespace corvanel

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvanel::text_trace {

// One line of a PSX session and when it arrived.
struct TimedLine {
  std::int64_t time_ms = 0;  // since the session began
  std::string text;
};

// PSX session number `index` of the series `seed`: a few dozen lines of the variables the bridge
// reads (attitude and position, air data, ground speed, height above ground, altimeter,
// transponder, traffic positions and velocities), in an order and at a spacing that vary, from
// parked to fast, across the poles and the date line, with '#' placeholders now and then.
// The same on every machine: made by integer arithmetic only, every number written from
// integers, so that two builds are fed the very same text.
std::vector<TimedLine> random_session(std::uint64_t seed, std::uint64_t index);

}  // namespace corvanel::text_trace

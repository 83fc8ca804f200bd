// Decoding of one long number text: the cost per byte of a ground-speed line whose number has
// 10 to 1,000,000 digits, which a peer may send and the 1 MiB line bound lets through. The
// conversion is linear: each further digit costs the same at every length. The figure per byte
// of the 10-digit line is the higher one, since there the fixed cost of reading any number
// (finding its digits, point and end, and one scaling) outweighs the digits themselves.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include <fast_float/fast_float.h>

#include "common/clock.h"
#include "flight/aircraft_state.h"
#include "psx/packet_decoder.h"

namespace corvanel {
namespace {

// "Qi271=1." followed by `digits` fixed pseudo-random digits: no shortcut of the conversion can
// tell the nearest double from the first few of them.
std::string long_groundspeed_line(std::int64_t digits) {
  std::string line = "Qi271=1.";
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (std::int64_t i = 0; i < digits; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    line += static_cast<char>('0' + (state >> 33) % 10);
  }
  return line;
}

void BM_LongNumberLine(benchmark::State& state) {
  const std::string line = long_groundspeed_line(state.range(0));
  const MonotonicClock clock = [] { return 0.0; };
  AircraftState aircraft;
  for (auto _ : state) {
    benchmark::DoNotOptimize(apply_psx_packet(aircraft, line, clock));
    benchmark::DoNotOptimize(aircraft);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_LongNumberLine)->Arg(10)->Arg(1000)->Arg(100000)->Arg(1000000);

// The number text of the same line through fast_float alone, with no line around it and no
// grammar check: the floor of the fixed cost. Counted per byte of the whole line, so that its
// figure compares directly with the line's.
void BM_NumberTextThroughFastFloatAlone(benchmark::State& state) {
  const std::string line = long_groundspeed_line(state.range(0));
  const std::string_view text = std::string_view(line).substr(std::string_view("Qi271=").size());
  double value = 0.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fast_float::from_chars(text.data(), text.data() + text.size(), value));
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_NumberTextThroughFastFloatAlone)->Arg(10);

}  // namespace
}  // namespace corvanel

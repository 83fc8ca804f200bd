#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/decimal_text.h"
#include "zedodor/payload.h"

namespace corvanel {
namespace {

AircraftState cruising_state() {
  AircraftState state;
  state.latitude_deg = 47.45023681;
  state.longitude_deg = -122.30877412;
  state.true_altitude_ft = 12487.36;
  state.indicated_altitude_ft = 12350.0;
  state.pressure_altitude_ft = 12610.0;
  state.altitude_agl_ft_psx = 12054.0;
  state.squawk = 4721;
  state.vertical_speed_fpm = 1843.62;
  state.groundspeed_kt = 318.47;
  state.ias_kt = 249.6;
  state.tas_kt = 302.84;
  state.bank_deg = -14.83;
  state.turn_rate_deg_s = -0.96;
  state.pitch_deg = 5.27;
  state.true_heading_deg = 161.42;
  state.mag_var_deg = 15.3;
  state.true_track_deg = 163.08;
  return state;
}

// One publish step's text work: the document of a ready state and its compact JSON text.
void BM_BuildAndWritePayload(benchmark::State& bench) {
  const AircraftState state = cruising_state();
  const UtcClock clock = [] { return std::int64_t{1728052507}; };
  for (auto _ : bench) {
    benchmark::DoNotOptimize(compact_json_text(build_zedodor_payload(state, clock)));
  }
}
BENCHMARK(BM_BuildAndWritePayload);

// A double of the given bits (std::bit_cast is newer than the oldest C++ library we build with).
double double_from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Payload-like values (within +-20000, rounded to 1 decimal) or finite doubles of any bits.
std::vector<double> sample_values(bool payload_like) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> payload_range(-20000.0, 20000.0);
  std::vector<double> values;
  while (values.size() < 4096) {
    const double value =
        payload_like ? round_to_decimals(payload_range(random), 1) : double_from_bits(random());
    if (std::isfinite(value)) {
      values.push_back(value);
    }
  }
  return values;
}

void shortest_text_of_all(benchmark::State& bench, const std::vector<double>& values) {
  std::size_t at = 0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(shortest_double_text(values[at]));
    at = (at + 1) % values.size();
  }
}

void BM_ShortestDoubleTextPayloadLike(benchmark::State& bench) {
  shortest_text_of_all(bench, sample_values(true));
}
BENCHMARK(BM_ShortestDoubleTextPayloadLike);

void BM_ShortestDoubleTextAnyBits(benchmark::State& bench) {
  shortest_text_of_all(bench, sample_values(false));
}
BENCHMARK(BM_ShortestDoubleTextAnyBits);

}  // namespace
}  // namespace corvanel

// The cost of the EFB outputs per publish step: the GDL90 position messages and the XGPS/XATT
// text built from a ready state and handed to a network that only counts bytes, so that the
// figure is the program's own work (the system's sendto comes on top, once per datagram). Also
// the once-a-second heartbeat and identification, and the discovery's reading of one
// announcement.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <string>

#include "efb/announcement.h"
#include "efb/efb_messages.h"
#include "efb/efb_output.h"

namespace corvanel {
namespace {

AircraftState cruising_state() {
  AircraftState state;
  state.latitude_deg = 47.45023681;
  state.longitude_deg = -122.30877412;
  state.true_altitude_ft = 36987.36;
  state.pressure_altitude_ft = 37000.0;
  state.altitude_agl_ft_psx = 36054.0;
  state.vertical_speed_fpm = -1843.62;
  state.groundspeed_kt = 518.47;
  state.ias_kt = 249.6;
  state.tas_kt = 482.84;
  state.bank_deg = -14.83;
  state.pitch_deg = 2.27;
  state.true_heading_deg = 161.42;
  state.true_track_deg = 163.08;
  return state;
}

class CountingNetwork final : public EfbNetwork {
 public:
  void send(const UdpTarget&, std::string_view datagram) override {
    bytes += datagram.size();
    ++datagrams;
  }
  std::optional<ReceivedDatagram> receive_announcement() override {
    if (waiting.empty()) return std::nullopt;
    ReceivedDatagram datagram = waiting.front();
    waiting.pop_front();
    return datagram;
  }
  std::deque<ReceivedDatagram> waiting;
  std::int64_t bytes = 0;
  std::int64_t datagrams = 0;
};

void report(benchmark::State& bench, const CountingNetwork& network) {
  const auto steps = static_cast<double>(bench.iterations());
  bench.counters["datagrams_per_step"] = static_cast<double>(network.datagrams) / steps;
  bench.counters["bytes_per_step"] = static_cast<double>(network.bytes) / steps;
}

// One publish step with one GDL90 target and one XGPS target: ownship report, geometric
// altitude, AHRS, XATT, and XGPS every other step (posts 0.5 s apart).
void BM_EfbPublishStep(benchmark::State& bench) {
  const AircraftState state = cruising_state();
  CountingNetwork network;
  EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}}, .xgps_targets = {{"192.0.2.10", 49002}},
                    .callsign = "PSX"},
                   network, [](std::string_view) {});
  double now = 0.0;
  for (auto _ : bench) {
    output.publish(state, now);
    now += 0.5;
  }
  report(bench, network);
}
BENCHMARK(BM_EfbPublishStep);

// The same step with the largest fan-out: two --efb targets and the 8 apps discovery allows.
void BM_EfbPublishStepTenTargets(benchmark::State& bench) {
  const AircraftState state = cruising_state();
  CountingNetwork network;
  for (int i = 0; i < 8; ++i) {
    network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "192.0.2." + std::to_string(20 + i)});
  }
  EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}, {"192.0.2.11", 4000}},
                    .discover_gdl90_targets = true, .callsign = "PSX"},
                   network, [](std::string_view) {});
  output.tick(0.0, true, 0);
  network.bytes = network.datagrams = 0;
  double now = 0.0;
  for (auto _ : bench) {
    output.publish(state, now);
    now += 0.5;
  }
  report(bench, network);
}
BENCHMARK(BM_EfbPublishStepTenTargets);

// The GDL90 position messages alone: building and framing the three datagrams.
void BM_Gdl90PositionDatagrams(benchmark::State& bench) {
  const AircraftState state = cruising_state();
  for (auto _ : bench) benchmark::DoNotOptimize(gdl90_position_datagrams(state, "PSX"));
}
BENCHMARK(BM_Gdl90PositionDatagrams);

// The XGPS and XATT lines alone.
void BM_XgpsTexts(benchmark::State& bench) {
  const AircraftState state = cruising_state();
  for (auto _ : bench) {
    benchmark::DoNotOptimize(xgps_position_text(state));
    benchmark::DoNotOptimize(xatt_attitude_text(state));
  }
}
BENCHMARK(BM_XgpsTexts);

// The heartbeat and identification, once a second.
void BM_Gdl90StatusDatagrams(benchmark::State& bench) {
  for (auto _ : bench) benchmark::DoNotOptimize(gdl90_status_datagrams(true, 53467));
}
BENCHMARK(BM_Gdl90StatusDatagrams);

// One announcement read: the strict JSON reader and the rules.
void BM_ReadAnnouncement(benchmark::State& bench) {
  const std::string announcement = R"({"App":"ForeFlight","GDL90":{"port":4000}})";
  for (auto _ : bench) benchmark::DoNotOptimize(announced_gdl90_port(announcement));
}
BENCHMARK(BM_ReadAnnouncement);

}  // namespace
}  // namespace corvanel

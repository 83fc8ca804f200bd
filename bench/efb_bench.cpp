// The EFB outputs: the cost of one frame of their schedule (a position carried forward, the GDL90
// position messages and the XGPS/XATT text built from a ready state and handed to a network that
// only counts bytes, so that the figure is the program's own work; the system's send comes on
// top, once per datagram), of a wake-up for PSX's lines when nothing is due, of the once-a-second
// heartbeat and identification, of the discovery's reading of one announcement, and of one
// look-up of the geoid under the geometric altitude. Then the schedule's timing: driven by an
// injected clock whose wake-ups come late by a varying amount, and driven by real waits on the
// monotonic clock as the main loop waits, each reporting how evenly the 5-a-second messages are
// spaced and how often the loop wakes. Last, the frame through the real UDP network to 1, 10 and
// 100 loopback receivers, the system's sends included.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/interruptible_wait.h"
#include "efb/announcement.h"
#include "efb/efb_messages.h"
#include "efb/efb_output.h"
#include "efb/udp_network.h"
#include "flight/dead_reckoning.h"
#include "flight/geoid.h"
#include "net/host_lookup.h"

namespace corvanel {
namespace {

AircraftState cruising_state(double psx_time) {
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
  state._last_motion_time = psx_time;
  return state;
}

class CountingNetwork final : public EfbNetwork {
 public:
  void send(const UdpTarget&, std::string_view datagram) override {
    bytes += datagram.size();
    ++datagrams;
    if (clock && datagram.size() > 1 && datagram[0] == 0x7E && datagram[1] == 0x0A) ownship_times.push_back(*clock);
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
  const double* clock = nullptr;  // when set, the moment of each ownship report is kept
  std::vector<double> ownship_times;
};

void report(benchmark::State& bench, const CountingNetwork& network) {
  const auto steps = static_cast<double>(bench.iterations());
  bench.counters["datagrams_per_step"] = static_cast<double>(network.datagrams) / steps;
  bench.counters["bytes_per_step"] = static_cast<double>(network.bytes) / steps;
}

// The spacing of `times` against `nominal_s`: mean, standard deviation and largest error, in ms.
void report_spacing(benchmark::State& bench, const std::vector<double>& times, double nominal_s) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  if (gaps.empty()) return;
  double mean = 0.0;
  for (const double gap : gaps) mean += gap;
  mean /= static_cast<double>(gaps.size());
  double variance = 0.0;
  double worst = 0.0;
  for (const double gap : gaps) {
    variance += (gap - mean) * (gap - mean);
    worst = std::max(worst, std::fabs(gap - nominal_s));
  }
  bench.counters["spacing_mean_ms"] = mean * 1000.0;
  bench.counters["spacing_sd_ms"] = std::sqrt(variance / static_cast<double>(gaps.size())) * 1000.0;
  bench.counters["spacing_worst_error_ms"] = worst * 1000.0;
}

// One frame with one GDL90 target and one XGPS target: the position carried forward, ownship
// report, geometric altitude, AHRS and XATT; on every fifth frame also the heartbeat,
// identification and XGPS line.
void BM_EfbFrame(benchmark::State& bench) {
  AircraftState state = cruising_state(0.0);
  CountingNetwork network;
  EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}}, .xgps_targets = {{"192.0.2.10", 49002}},
                    .callsign = "PSX"},
                   network, [](std::string_view) {});
  double now = 0.0;
  for (auto _ : bench) {
    state._last_motion_time = now - 0.1;  // PSX's last line came between two frames
    output.tick(now, &state, 0);
    now += EFB_POSITION_INTERVAL_SECONDS;
  }
  report(bench, network);
}
BENCHMARK(BM_EfbFrame);

// The same frame with the largest fan-out: two --efb targets and the 8 apps discovery allows
// (announcing from the local network, as only those are served), each announcing itself every 5 s
// as ForeFlight does.
void BM_EfbFrameTenTargets(benchmark::State& bench) {
  AircraftState state = cruising_state(0.0);
  CountingNetwork network;
  const auto announce = [&network] {
    for (int i = 0; i < 8; ++i) {
      network.waiting.push_back(
          {R"({"App":"ForeFlight","GDL90":{"port":4000}})", "192.168.1." + std::to_string(20 + i)});
    }
  };
  announce();
  EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}, {"192.0.2.11", 4000}},
                    .discover_gdl90_targets = true, .callsign = "PSX"},
                   network, [](std::string_view) {});
  output.tick(0.0, &state, 0);
  network.bytes = network.datagrams = 0;
  double now = 0.2;
  int frame = 1;
  for (auto _ : bench) {
    if (frame++ % 25 == 0) announce();
    state._last_motion_time = now - 0.1;
    output.tick(now, &state, 0);
    now += EFB_POSITION_INTERVAL_SECONDS;
  }
  report(bench, network);
}
BENCHMARK(BM_EfbFrameTenTargets);

// A wake-up for PSX's lines between two frames: the outputs only find that nothing is due.
void BM_EfbTickNothingDue(benchmark::State& bench) {
  const AircraftState state = cruising_state(0.0);
  CountingNetwork network;
  EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}}, .xgps_targets = {{"192.0.2.10", 49002}},
                    .callsign = "PSX"},
                   network, [](std::string_view) {});
  output.tick(0.0, &state, 0);
  for (auto _ : bench) {
    output.tick(0.1, &state, 0);
    benchmark::DoNotOptimize(output.seconds_until_due(0.1));
  }
}
BENCHMARK(BM_EfbTickNothingDue);

// The GDL90 position messages alone: building and framing the three datagrams.
void BM_Gdl90PositionDatagrams(benchmark::State& bench) {
  const AircraftState state = cruising_state(0.0);
  const OwnshipPosition position = ownship_position_at(state, 0.1);
  for (auto _ : bench) benchmark::DoNotOptimize(gdl90_position_datagrams(state, position, true, "PSX"));
}
BENCHMARK(BM_Gdl90PositionDatagrams);

// One look-up of the geoid's undulation, along a great circle that crosses plain and refined
// cells of the table alike.
void BM_GeoidUndulation(benchmark::State& bench) {
  double latitude = -60.0;
  double longitude = -180.0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(geoid_undulation_m(latitude, longitude));
    latitude = latitude > 60.0 ? -60.0 : latitude + 0.0137;
    longitude = longitude > 180.0 ? -180.0 : longitude + 0.0291;
  }
}
BENCHMARK(BM_GeoidUndulation);

// Carrying PSX's last position forward to the moment of a report.
void BM_OwnshipPositionAt(benchmark::State& bench) {
  const AircraftState state = cruising_state(0.0);
  double now = 0.0;
  for (auto _ : bench) {
    benchmark::DoNotOptimize(ownship_position_at(state, now));
    now = now >= 2.8 ? 0.0 : now + 0.2;
  }
}
BENCHMARK(BM_OwnshipPositionAt);

// The XGPS and XATT lines alone.
void BM_XgpsTexts(benchmark::State& bench) {
  const AircraftState state = cruising_state(0.0);
  const OwnshipPosition position = ownship_position_at(state, 0.1);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(xgps_position_text(state, position));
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
  for (auto _ : bench) benchmark::DoNotOptimize(read_announcement(announcement));
}
BENCHMARK(BM_ReadAnnouncement);

// The schedule driven by an injected clock as the main loop drives it, for 10 simulated minutes:
// PSX's blocks arrive 7 to 13 times a second at uneven moments, and every wait ends late by 0 to
// 3 ms (a busy machine's scheduler). Reports the spacing of the ownship reports and the wake-ups
// per second (for the outputs, and all).
void BM_EfbScheduleInjectedClock(benchmark::State& bench) {
  for (auto _ : bench) {
    double now = 1000.0;
    CountingNetwork network;
    network.clock = &now;
    EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}}, .xgps_targets = {{"192.0.2.10", 49002}},
                      .callsign = "PSX"},
                     network, [](std::string_view) {});
    AircraftState state = cruising_state(now);
    std::uint32_t noise = 12345;
    const auto next_noise = [&noise] {  // a small linear congruential generator: the same every run
      noise = noise * 1664525u + 1013904223u;
      return static_cast<double>(noise >> 8) / static_cast<double>(1u << 24);
    };
    double next_block = now;
    int wakeups = 0;
    const double end = now + 600.0;
    while (now < end) {
      if (now >= next_block) {
        state = cruising_state(now);
        next_block = now + 1.0 / (7.0 + 6.0 * next_noise());
      }
      output.tick(now, &state, 0);
      ++wakeups;
      const double due = now + output.seconds_until_due(now) + 0.003 * next_noise();
      now = std::min(due, next_block);
    }
    bench.counters["wakeups_per_s"] = wakeups / 600.0;
    report_spacing(bench, network.ownship_times, EFB_POSITION_INTERVAL_SECONDS);
  }
}
BENCHMARK(BM_EfbScheduleInjectedClock)->Unit(benchmark::kMillisecond);

// The schedule driven by real waits on the monotonic clock, as the main loop waits when PSX is
// silent (poll with a timeout, the way a receive waits): 3 s of frames per iteration. Reports the
// spacing of the ownship reports as the clock saw them, and the waits per second.
void BM_EfbScheduleRealWaits(benchmark::State& bench) {
  std::vector<double> times;
  int waits = 0;
  double waited_s = 0.0;
  for (auto _ : bench) {
    double now = read_monotonic_seconds();
    CountingNetwork network;
    network.clock = &now;
    EfbOutput output({.gdl90_targets = {{"192.0.2.10", 4000}}, .callsign = "PSX"}, network,
                     [](std::string_view) {});
    const AircraftState state = cruising_state(now);
    const double start = now;
    while (now < start + 3.0) {
      output.tick(now, &state, 0);
      pause_interruptibly(output.seconds_until_due(now));
      ++waits;
      now = read_monotonic_seconds();
    }
    waited_s += now - start;
    times.insert(times.end(), network.ownship_times.begin(), network.ownship_times.end());
    times.push_back(-1.0);  // no gap across iterations
  }
  // The spacing within each iteration's run of reports, laid end to end.
  std::vector<double> run;
  std::vector<double> all_gaps;
  for (const double t : times) {
    if (t < 0.0) {
      for (std::size_t i = 1; i < run.size(); ++i) all_gaps.push_back(run[i] - run[i - 1]);
      run.clear();
    } else {
      run.push_back(t);
    }
  }
  std::vector<double> cumulative = {0.0};
  for (const double gap : all_gaps) cumulative.push_back(cumulative.back() + gap);
  report_spacing(bench, cumulative, EFB_POSITION_INTERVAL_SECONDS);
  bench.counters["waits_per_s"] = waits / waited_s;
}
BENCHMARK(BM_EfbScheduleRealWaits)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// UDP sockets bound to loopback ports, each reading what arrives without waiting.
class LoopbackReceivers {
 public:
  explicit LoopbackReceivers(int count) {
    for (int i = 0; i < count; ++i) {
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
          getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("cannot bind a loopback UDP socket");
      }
      fds_.push_back(fd);
      ports_.push_back(ntohs(address.sin_port));
    }
  }
  ~LoopbackReceivers() {
    for (const int fd : fds_) close(fd);
  }
  LoopbackReceivers(const LoopbackReceivers&) = delete;
  LoopbackReceivers& operator=(const LoopbackReceivers&) = delete;

  const std::vector<int>& ports() const { return ports_; }

  // Reads every datagram waiting; returns how many there were.
  std::int64_t drain() {
    std::int64_t count = 0;
    char buffer[512];
    for (const int fd : fds_) {
      while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) ++count;
    }
    return count;
  }

 private:
  std::vector<int> fds_;
  std::vector<int> ports_;
};

// One frame of the schedule (as BM_EfbFrame, GDL90 only) through the real UDP network to as many
// --efb targets as the argument, each a loopback receiver at `host`: the program's work and the
// system's sends together. The receivers are emptied outside the timing every 25 frames.
void frame_through_udp(benchmark::State& bench, const std::string& host) {
  const auto target_count = static_cast<int>(bench.range(0));
  LoopbackReceivers receivers(target_count);
  EfbSettings settings{.callsign = "PSX"};
  for (const int port : receivers.ports()) settings.gdl90_targets.push_back({host, port});
  double now = 0.0;
  const auto network = make_udp_network(false, [](std::string_view) {}, ::getaddrinfo, {}, [&now] { return now; });
  EfbOutput output(settings, *network, [](std::string_view) {});
  AircraftState state = cruising_state(0.0);
  std::int64_t received = 0;
  int frame = 0;
  for (auto _ : bench) {
    state._last_motion_time = now - 0.1;
    output.tick(now, &state, 0);
    now += EFB_POSITION_INTERVAL_SECONDS;
    if (++frame % 25 == 0) {
      bench.PauseTiming();
      received += receivers.drain();
      bench.ResumeTiming();
    }
  }
  received += receivers.drain();
  bench.counters["received_per_step"] = static_cast<double>(received) / static_cast<double>(bench.iterations());
}
void BM_EfbFrameUdp(benchmark::State& bench) { frame_through_udp(bench, "127.0.0.1"); }
BENCHMARK(BM_EfbFrameUdp)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

// The same to one target given by name ("localhost", from the hosts file): each send also reads
// the clock and checks the name's look-up, looked up again every 30 s of the benchmark's clock
// (every 150 frames).
void BM_EfbFrameUdpByName(benchmark::State& bench) { frame_through_udp(bench, "localhost"); }
BENCHMARK(BM_EfbFrameUdpByName)->Arg(1)->Unit(benchmark::kMicrosecond);

// One look-up of a name as the EFB network makes it every 30 s: a thread of its own and the
// system's resolver ("localhost", from the hosts file), waited for until it has ended. Its CPU
// time is the main thread's only; the wall time includes the look-up's thread.
void BM_HostLookup(benchmark::State& bench) {
  for (auto _ : bench) {
    HostLookup lookup("localhost", 4000, ::getaddrinfo);
    pollfd ready{lookup.ready_fd(), POLLIN, 0};
    poll(&ready, 1, 5000);
    benchmark::DoNotOptimize(lookup.take_addresses());
  }
}
BENCHMARK(BM_HostLookup)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace corvanel

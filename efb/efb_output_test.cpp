#include "efb/efb_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "efb/efb_messages.h"
#include "efb/traffic_messages.h"

namespace corvanel {
namespace {

using namespace std::string_view_literals;

struct Sent {
  UdpTarget target;
  std::string datagram;
};

class FakeNetwork final : public EfbNetwork {
 public:
  void send(const UdpTarget& target, std::string_view datagram) override {
    sent.push_back({target, std::string(datagram)});
  }
  std::optional<ReceivedDatagram> receive_announcement() override {
    ++receive_calls;
    if (waiting.empty()) return std::nullopt;
    ReceivedDatagram datagram = waiting.front();
    waiting.pop_front();
    return datagram;
  }
  // The message IDs (and ForeFlight sub-IDs) sent to `target`, in order: "00", "65/0", "0A", ...
  std::vector<std::string> ids_to(const UdpTarget& target) const {
    std::vector<std::string> ids;
    for (const Sent& s : sent) {
      if (!(s.target == target)) continue;
      char text[8];
      const auto id = static_cast<unsigned char>(s.datagram[1]);
      if (id == 0x65) {
        std::snprintf(text, sizeof text, "65/%u", static_cast<unsigned char>(s.datagram[2]));
      } else {
        std::snprintf(text, sizeof text, "%02X", id);
      }
      ids.emplace_back(s.datagram[0] == 0x7E ? text : s.datagram.substr(0, 4));
    }
    return ids;
  }

  bool listening() const override { return listening_; }
  bool not_listening(const UdpTarget& target) const override {
    return std::find(refusing.begin(), refusing.end(), target) != refusing.end();
  }
  std::optional<std::string> current_address(const UdpTarget& target) const override {
    for (const auto& [named, address] : addresses) {
      if (named == target) return address;
    }
    return std::nullopt;
  }
  void forget(const UdpTarget& target) override { forgotten.push_back(target); }

  std::vector<Sent> sent;
  std::vector<std::pair<UdpTarget, std::string>> addresses;  // of targets given by name
  std::vector<UdpTarget> forgotten;
  std::vector<UdpTarget> refusing;  // where the device says that nothing listens
  std::deque<ReceivedDatagram> waiting;
  int receive_calls = 0;
  bool listening_ = true;
};

AircraftState ready_state() {
  AircraftState state;
  state.latitude_deg = 52.3125;
  state.longitude_deg = -20.0475;
  state.true_altitude_ft = 36998.6;
  state.pressure_altitude_ft = 37000.0;
  state.tas_kt = 471.2;
  state.true_heading_deg = 268.4;
  state.pitch_deg = 2.46;
  state.bank_deg = -1.03;
  state.ias_kt = 261.7;
  state.groundspeed_kt = 452.5;
  state.true_track_deg = 266.8;
  return state;
}

const UdpTarget IPAD{"192.0.2.10", 4000};
const UdpTarget XGPS_APP{"192.0.2.11", 49002};

// The message of a framed GDL90 datagram: flags and CRC removed, escapes undone.
std::vector<std::uint8_t> unframed(const std::string& datagram) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i + 1 < datagram.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(datagram[i]);
    if (byte == 0x7D) byte = static_cast<std::uint8_t>(datagram[++i] ^ 0x20);
    bytes.push_back(byte);
  }
  bytes.resize(bytes.size() - 2);
  return bytes;
}

double semicircles(const std::vector<std::uint8_t>& m, std::size_t at) {
  std::int32_t value = m[at] << 16 | m[at + 1] << 8 | m[at + 2];
  if (value & 0x800000) value -= 0x1000000;
  return value * 180.0 / 8388608.0;
}

// An ownship report as sent: when, where, and whether it was marked extrapolated.
struct Report {
  double at;
  double latitude_deg;
  double longitude_deg;
  bool extrapolated;
};

// A network that keeps the time of each send, from the clock the test moves.
class TimedNetwork final : public EfbNetwork {
 public:
  explicit TimedNetwork(const double& now) : now_(now) {}
  void send(const UdpTarget& target, std::string_view datagram) override {
    sent.push_back({now_, target, std::string(datagram)});
  }
  std::optional<ReceivedDatagram> receive_announcement() override { return std::nullopt; }

  // The times at which datagrams starting with `prefix` (after the flag, for GDL90) went out.
  std::vector<double> times_of(std::string_view prefix) const {
    std::vector<double> times;
    for (const Timed& t : sent) {
      const std::string_view text = t.datagram.front() == 0x7E ? std::string_view(t.datagram).substr(1) : t.datagram;
      if (text.substr(0, prefix.size()) == prefix) times.push_back(t.at);
    }
    return times;
  }
  std::vector<Report> reports() const {
    std::vector<Report> out;
    for (const Timed& t : sent) {
      if (t.datagram.front() != 0x7E) continue;
      const std::vector<std::uint8_t> m = unframed(t.datagram);
      if (m[0] != 0x0A) continue;
      out.push_back({t.at, semicircles(m, 5), semicircles(m, 8), (m[12] & 0x04) != 0});
    }
    return out;
  }

  struct Timed {
    double at;
    UdpTarget target;
    std::string datagram;
  };
  std::vector<Timed> sent;

 private:
  const double& now_;
};

// A state as PSX's lines leave it: a position of the clock reading `psx_time`, flying east at
// 480 kt at FL370 over the equator.
AircraftState cruising_east(double psx_time, double longitude_deg) {
  AircraftState state = ready_state();
  state.latitude_deg = 0.0;
  state.longitude_deg = longitude_deg;
  state.groundspeed_kt = 480.0;
  state.true_track_deg = 90.0;
  state.true_heading_deg = 90.0;
  state.vertical_speed_fpm = 0.0;
  state.altitude_agl_ft_psx = 37000.0;
  state._last_motion_time = psx_time;
  return state;
}

// 480 kt east along the equator: degrees of longitude per second on this sphere.
constexpr double DEGREES_PER_SECOND_AT_480_KT = 480.0 / 3600.0 / 60.0405;

TEST(EfbOutput, HeartbeatAndIdentificationOnceASecondOnTheGridOfTheFirstTick) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {IPAD}, .callsign = "PSX"}, network, [](std::string_view) {});
  EXPECT_EQ(output.seconds_until_due(0.0), 0.0);
  const AircraftState state = ready_state();
  output.tick(100.0, nullptr, 0);
  output.tick(100.5, nullptr, 0);
  EXPECT_DOUBLE_EQ(output.seconds_until_due(100.5), 0.5);
  output.tick(100.999, nullptr, 0);  // within the tolerance: on time
  output.tick(101.5, nullptr, 0);
  output.tick(102.0, &state, 0);
  output.tick(105.7, &state, 0);  // after a gap: at once ...
  output.tick(105.9, &state, 0);
  output.tick(106.0, &state, 0);  // ... and then on the grid again
  const std::vector<std::string> ids = network.ids_to(IPAD);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "00"), 5);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "65/0"), 5);
  // GPS position valid only in the heartbeats of ticks with a position.
  std::vector<bool> valid;
  for (const Sent& s : network.sent) {
    if (s.datagram[1] == 0) valid.push_back((static_cast<unsigned char>(s.datagram[2]) & 0x80) != 0);
  }
  EXPECT_EQ(valid, (std::vector<bool>{false, false, true, true, true}));
}

// The main loop's way of driving the outputs: it wakes when PSX's lines arrive (here at uneven
// moments, about 8 a second) and when seconds_until_due says. Whatever the lines do, every message
// keeps its own rate on one grid: the positions and XATT 5 a second, the heartbeat, identification
// and XGPS once a second, all evenly spaced, and the wake-ups for the outputs no more than the
// frames.
TEST(EfbOutput, EachMessageKeepsItsRateEvenlySpacedWhateverThePsxLinesDo) {
  double now = 500.0;
  TimedNetwork network(now);
  EfbOutput output({.gdl90_targets = {IPAD}, .xgps_targets = {XGPS_APP}, .callsign = "PSX"}, network,
                   [](std::string_view) {});
  AircraftState state = cruising_east(now, 10.0);
  double next_line = now;
  int lines = 0;
  int output_wakeups = 0;
  while (now < 530.0) {
    if (now >= next_line) {
      state = cruising_east(now, 10.0 + (now - 500.0) * DEGREES_PER_SECOND_AT_480_KT);
      next_line = now + 0.083 + 0.05 * ((lines++ * 7) % 5) / 4.0;  // 83 to 133 ms apart
    } else {
      ++output_wakeups;
    }
    output.tick(now, &state, 0);
    now = std::min(next_line, now + output.seconds_until_due(now) + 0.0004);
  }
  const auto expect_even = [](const std::vector<double>& times, double spacing, std::size_t count, const char* what) {
    EXPECT_GE(times.size(), count) << what;
    for (std::size_t i = 1; i < times.size(); ++i) {
      EXPECT_NEAR(times[i] - times[i - 1], spacing, 0.001) << what << " " << i;
    }
  };
  expect_even(network.times_of("\x0A"sv), 0.2, 150, "ownship report");
  expect_even(network.times_of("\x0B"sv), 0.2, 150, "geometric altitude");
  expect_even(network.times_of("\x65\x01"sv), 0.2, 150, "AHRS");
  expect_even(network.times_of("XATT"sv), 0.2, 150, "XATT");
  expect_even(network.times_of("\x00"sv), 1.0, 30, "heartbeat");
  expect_even(network.times_of("\x65\x00"sv), 1.0, 30, "identification");
  expect_even(network.times_of("XGPS"sv), 1.0, 30, "XGPS");
  EXPECT_LE(output_wakeups, 151);
  // Every report is where the aircraft is at its moment: never a stale point repeated.
  for (const Report& report : network.reports()) {
    EXPECT_NEAR(report.longitude_deg, 10.0 + (report.at - 500.0) * DEGREES_PER_SECOND_AT_480_KT, 3e-5) << report.at;
  }
}

// Between PSX's lines the position is carried forward and the report says so; the first report
// with a new PSX position says it is updated; after 3 s of silence (PSX paused or frozen) the last
// position goes out as it is, and not as extrapolated.
TEST(EfbOutput, PositionsAreCarriedForwardBetweenPsxLinesAndNoLongerAfterASilence) {
  double now = 0.0;
  TimedNetwork network(now);
  EfbOutput output({.gdl90_targets = {IPAD}, .callsign = "PSX"}, network, [](std::string_view) {});
  AircraftState state = cruising_east(0.0, 20.0);
  for (int frame = 0; frame < 50; ++frame) {
    now = frame * 0.2;
    // PSX's second line came at 1.1 s, between two reports.
    if (frame == 6) state = cruising_east(1.1, 20.0 + 1.1 * DEGREES_PER_SECOND_AT_480_KT);
    output.tick(now, &state, 0);
  }
  const std::vector<Report> reports = network.reports();
  ASSERT_EQ(reports.size(), 50u);
  for (std::size_t frame = 0; frame < reports.size(); ++frame) {
    const Report& report = reports[frame];
    const double line_at = frame < 6 ? 0.0 : 1.1;
    const bool silent = report.at - line_at > 3.0;
    const double position_at = silent ? line_at : report.at;
    EXPECT_NEAR(report.longitude_deg, 20.0 + position_at * DEGREES_PER_SECOND_AT_480_KT, 3e-5) << report.at;
    EXPECT_EQ(report.extrapolated, frame != 0 && frame != 6 && !silent) << report.at;
  }
}

TEST(EfbOutput, NoPositionWithoutAConnectionAndNoWakeUpsForOne) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {IPAD}, .xgps_targets = {XGPS_APP}, .callsign = "PSX"}, network,
                   [](std::string_view) {});
  const AircraftState state = ready_state();
  output.tick(10.0, &state, 0);
  EXPECT_NEAR(output.seconds_until_due(10.0), 0.2, 1e-9);
  network.sent.clear();
  for (int frame = 1; frame < 25; ++frame) output.tick(10.0 + frame * 0.2, nullptr, 0);  // to 14.8
  EXPECT_EQ(network.ids_to(IPAD), (std::vector<std::string>{"00", "65/0", "00", "65/0", "00", "65/0", "00",
                                                            "65/0"}));
  EXPECT_TRUE(network.ids_to(XGPS_APP).empty());
  EXPECT_NEAR(output.seconds_until_due(14.8), 0.2, 1e-9);  // the heartbeat of 15.0
  EXPECT_NEAR(output.seconds_until_due(14.5), 0.5, 1e-9);
  // A state that is not ready has no position either.
  const AircraftState empty;
  output.tick(15.0, &empty, 0);
  EXPECT_NEAR(output.seconds_until_due(15.0), 1.0, 1e-9);
}

TEST(EfbOutput, PositionsGoToGdl90AndTextToXgpsTargetsInThatOrder) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {IPAD}, .xgps_targets = {XGPS_APP}, .callsign = "PSX"}, network,
                   [](std::string_view) {});
  AircraftState state = ready_state();
  state._last_motion_time = 10.0;
  ASSERT_TRUE(efb_position_valid(state));
  for (double now = 10.0; now < 11.1; now += 0.2) output.tick(now, &state, 0);
  EXPECT_EQ(network.ids_to(IPAD),
            (std::vector<std::string>{"00", "65/0", "0A", "0B", "65/1", "0A", "0B", "65/1", "0A", "0B", "65/1",
                                      "0A", "0B", "65/1", "0A", "0B", "65/1", "00", "65/0", "0A", "0B", "65/1"}));
  EXPECT_EQ(network.ids_to(XGPS_APP),
            (std::vector<std::string>{"XGPS", "XATT", "XATT", "XATT", "XATT", "XATT", "XGPS", "XATT"}));
  EXPECT_EQ(network.sent[5].datagram, "XGPSCorvanel,-20.047500,52.312500,11277.2,266.80,232.8");
  EXPECT_EQ(output.status_text(0.0), "GDL90 192.0.2.10:4000; XGPS 192.0.2.11:49002");
}

// The hosts come from the command line as typed: the panel row shows them escaped, as the PSX
// host is shown, so that a control sequence in an --efb value cannot clear the screen.
TEST(EfbOutput, TheRowShowsControlCharactersInHostsEscaped) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {{"ipad\x1B[2J", 4000}}, .xgps_targets = {{"a\nb", 49002}},
                    .callsign = "PSX"},
                   network, [](std::string_view) {});
  EXPECT_EQ(output.status_text(0.0), "GDL90 ipad\\x1b[2J:4000; XGPS a\\nb:49002");
}

TEST(EfbOutput, DiscoveryAddsTheSenderAtTheAnnouncedPortAndDropsItAfter30Silent) {
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.discover_gdl90_targets = true, .callsign = "PSX"}, network,
                   [&events](std::string_view text) { events.emplace_back(text); });
  EXPECT_EQ(output.status_text(0.0), "GDL90 auto (none found)");
  output.tick(0.0, nullptr, 0);
  EXPECT_TRUE(network.sent.empty());
  // An address inside the text is never used: only the datagram's source counts.
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4100},"host":"203.0.113.9"})", "127.0.0.1"});
  network.waiting.push_back({"garbage", "127.0.0.2"});
  output.tick(0.5, nullptr, 0);
  ASSERT_EQ(output.discovered_targets().size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"EFB found: sending GDL90 to ForeFlight at 127.0.0.1:4100"}));
  const AircraftState state = ready_state();
  output.tick(1.0, &state, 0);
  const UdpTarget found{"127.0.0.1", 4100};
  EXPECT_EQ(network.ids_to(found), (std::vector<std::string>{"00", "65/0", "0A", "0B", "65/1"}));
  for (const Sent& s : network.sent) EXPECT_EQ(s.target, found);
  EXPECT_EQ(output.status_text(1.0), "GDL90 auto: ForeFlight 127.0.0.1:4100");
  output.tick(30.5, &state, 0);
  EXPECT_EQ(output.discovered_targets().size(), 1u);
  output.tick(30.6, &state, 0);
  EXPECT_TRUE(output.discovered_targets().empty());
  EXPECT_EQ(events.back(), "EFB lost: ForeFlight at 127.0.0.1:4100 silent for 30 s");
  network.listening_ = false;
  EXPECT_EQ(output.status_text(31.0), "GDL90 auto (off: port 63093 not open)");
}

// The row names each app found as it announced itself, says how long ago it was last heard once
// that is more than two announcement periods (an app announcing every 5 s, late by its timer's
// jitter and read at the next 0.2 s tick, never shows it), and marks every target whose device says that nothing
// listens there; the events name the app too.
TEST(EfbOutput, TheRowNamesTheAppsTheirSilenceAndTargetsNotListening) {
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.gdl90_targets = {{"192.168.1.20", 4000}}, .discover_gdl90_targets = true,
                    .xgps_targets = {{"192.168.1.20", 49002}, {"192.168.1.21", 49002}}, .callsign = "PSX"},
                   network, [&events](std::string_view text) { events.emplace_back(text); });
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "192.168.1.31"});
  network.waiting.push_back({R"({"App":"Enroute Flight Navigation","GDL90":{"port":4000}})", "192.168.1.40"});
  network.waiting.push_back({R"({"GDL90":{"port":4002}})", "192.168.1.41"});  // no name: served all the same
  network.waiting.push_back({R"({"App":"Evil\u001b[2J","GDL90":{"port":4000}})", "192.168.1.42"});
  output.tick(0.0, nullptr, 0);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "EFB found: sending GDL90 to ForeFlight at 192.168.1.31:4000",
                        "EFB found: sending GDL90 to Enroute Flight Navigation at 192.168.1.40:4000",
                        "EFB found: sending GDL90 to 192.168.1.41:4002",
                        "EFB found: sending GDL90 to Evil\\x1b[2J at 192.168.1.42:4000",
                    }));
  EXPECT_EQ(network.ids_to({"192.168.1.41", 4002}), (std::vector<std::string>{"00", "65/0"}));
  struct Case {
    double now;
    const char* silence;  // what follows each app's address
  };
  const std::string gdl90 = "GDL90 192.168.1.20:4000, auto: ForeFlight 192.168.1.31:4000, Enroute Flight Navigation "
                            "192.168.1.40:4000, 192.168.1.41:4002, Evil\\x1b[2J 192.168.1.42:4000";
  for (const Case c : {Case{0.0, ""}, {5.0, ""}, {5.9, ""}, {7.5, ""}, {10.0, ""}, {10.2, " (heard 10 s ago)"},
                        {12.7, " (heard 12 s ago)"}}) {
    const std::string text = output.status_text(c.now);
    EXPECT_NE(text.find(std::string("ForeFlight 192.168.1.31:4000") + c.silence + ", "), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("192.168.1.42:4000") + c.silence + "; XGPS"), std::string::npos) << text;
  }
  EXPECT_EQ(output.status_text(1.0), gdl90 + "; XGPS 192.168.1.20:49002, 192.168.1.21:49002");
  // Heard again: the silence is no longer shown.
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "192.168.1.31"});
  output.tick(12.8, nullptr, 0);
  EXPECT_NE(output.status_text(12.9).find("ForeFlight 192.168.1.31:4000, "), std::string::npos);
  network.refusing = {{"192.168.1.31", 4000}, {"192.168.1.21", 49002}, {"192.168.1.20", 4000}};
  EXPECT_EQ(output.status_text(1.0),
            "GDL90 192.168.1.20:4000 not listening, auto: ForeFlight 192.168.1.31:4000 not listening, Enroute "
            "Flight Navigation 192.168.1.40:4000, 192.168.1.41:4002, Evil\\x1b[2J 192.168.1.42:4000; XGPS "
            "192.168.1.20:49002, 192.168.1.21:49002 not listening");
  output.tick(31.0, nullptr, 0);
  EXPECT_EQ(events.back(), "EFB lost: Evil\\x1b[2J at 192.168.1.42:4000 silent for 30 s");
}

// An app lost, or heard announcing another port, is let go of by the network (its socket and
// episodes go with it), but never a target that the command line names as well; a target given
// by name shows the address it is sent to.
TEST(EfbOutput, TheNetworkLetsGoOfLostAndMovedAppsButNotOfTheCommandLines) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {{"127.0.0.1", 4000}, {"pilots-ipad.local", 4000}},
                    .discover_gdl90_targets = true, .xgps_targets = {{"127.0.0.3", 4002}}, .callsign = "PSX"},
                   network, [](std::string_view) {});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.1"});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.2"});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.3"});
  output.tick(0.0, nullptr, 0);
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4001}})", "127.0.0.2"});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4002}})", "127.0.0.3"});
  output.tick(1.0, nullptr, 0);
  EXPECT_EQ(network.forgotten, (std::vector<UdpTarget>{{"127.0.0.2", 4000}, {"127.0.0.3", 4000}}));
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.2"});
  output.tick(20.0, nullptr, 0);
  output.tick(40.2, nullptr, 0);
  output.tick(50.2, nullptr, 0);
  EXPECT_EQ(network.forgotten, (std::vector<UdpTarget>{{"127.0.0.2", 4000}, {"127.0.0.3", 4000},
                                                       {"127.0.0.2", 4001}, {"127.0.0.2", 4000}}))
      << "the lost apps on the command line's targets were let go of";
  EXPECT_TRUE(output.discovered_targets().empty());
  network.addresses = {{{"pilots-ipad.local", 4000}, "192.168.1.41"}};
  network.refusing = {{"pilots-ipad.local", 4000}};
  EXPECT_EQ(output.status_text(50.2), "GDL90 127.0.0.1:4000, pilots-ipad.local:4000 (192.168.1.41) not listening, "
                                      "auto (none found); XGPS 127.0.0.3:4002");
}

TEST(EfbOutput, AnAppNamedAndDiscoveredGetsEachDatagramOnce) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {{"127.0.0.1", 4000}}, .discover_gdl90_targets = true, .callsign = "PSX"},
                   network, [](std::string_view) {});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.1"});
  output.tick(0.0, nullptr, 0);
  EXPECT_EQ(output.discovered_targets().size(), 1u);
  EXPECT_EQ(network.ids_to({"127.0.0.1", 4000}), (std::vector<std::string>{"00", "65/0"}));
}

TEST(EfbOutput, AFloodOfAnnouncersIsReadInBoundedStepsAndCapped) {
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.discover_gdl90_targets = true, .callsign = "PSX"}, network,
                   [&events](std::string_view text) { events.emplace_back(text); });
  for (int i = 0; i < 100; ++i) {
    network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0." + std::to_string(i + 1)});
  }
  output.tick(0.0, nullptr, 0);
  EXPECT_EQ(network.receive_calls, 32);
  EXPECT_EQ(output.discovered_targets().size(), 8u);
  for (int t = 1; t < 10; ++t) output.tick(t * 0.1, nullptr, 0);
  EXPECT_TRUE(network.waiting.empty());
  EXPECT_EQ(output.discovered_targets().size(), 8u);
  // Eight found and one refusal reported, however many were refused.
  EXPECT_EQ(events.size(), 9u);
  EXPECT_EQ(events.back(), "EFB ignored: 127.0.0.9 announced itself while 8 apps are served");
}

TEST(EfbOutput, OnlyAnnouncersOnTheLocalNetworkAreServed) {
  struct Case {
    const char* host;
    bool served;
  };
  for (const Case& c : {Case{"192.168.1.31", true}, Case{"10.0.0.7", true}, Case{"172.20.1.2", true},
                        Case{"169.254.3.4", true}, Case{"fe80::1", true}, Case{"fd12::5", true},
                        Case{"127.0.0.1", true}, Case{"203.0.113.9", false}, Case{"8.8.8.8", false},
                        Case{"2001:db8::1", false}, Case{"100.64.0.1", false}}) {
    EXPECT_EQ(announcer_on_local_network(c.host), c.served) << c.host;
  }
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.discover_gdl90_targets = true, .callsign = "PSX"}, network,
                   [&events](std::string_view text) { events.emplace_back(text); });
  for (const char* host : {"203.0.113.9", "198.51.100.4", "192.168.1.31"}) {
    network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", host});
  }
  output.tick(0.0, nullptr, 0);
  ASSERT_EQ(output.discovered_targets().size(), 1u);
  EXPECT_EQ(output.discovered_targets()[0].host, "192.168.1.31");
  // The first announcer from outside is told once; the app on the local network is found.
  EXPECT_EQ(events, (std::vector<std::string>{
                        "EFB ignored: 203.0.113.9 announced itself from outside the local network",
                        "EFB found: sending GDL90 to ForeFlight at 192.168.1.31:4000"}));
  for (const Sent& s : network.sent) EXPECT_EQ(s.target.host, "192.168.1.31");
}

TEST(EfbOutput, CallsignsAreUpperCaseLettersDigitsAndSpaces) {
  EXPECT_EQ(efb_callsign("baw123"), "BAW123");
  EXPECT_EQ(efb_callsign("N825V"), "N825V");
  EXPECT_EQ(efb_callsign("12345678"), "12345678");
  EXPECT_EQ(efb_callsign("123456789"), std::nullopt);
  EXPECT_EQ(efb_callsign(""), std::nullopt);
  EXPECT_EQ(efb_callsign("BA-12"), std::nullopt);
  EXPECT_EQ(efb_callsign("\xc3\xa9"), std::nullopt);
}

TrafficSlots two_targets() {
  TrafficSlots slots;
  slots.positions[1] = TrafficSlotPosition{52.0, -20.0, 35000.0, 90.0};
  slots.positions[4] = TrafficSlotPosition{52.5, -20.5, 3000.0, 180.0};
  slots.velocities[1] = TrafficSlotVelocity{0.0, 450.0};
  slots.velocities[4] = TrafficSlotVelocity{-1200.0, 180.0};
  slots.positions_received = 1;
  slots.velocities_received = 1;
  return slots;
}

std::uint32_t bytes_at(const std::string& datagram, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<unsigned char>(datagram[at + i]);
  return value;
}

// Each heartbeat is followed by a traffic report per target, carried forward to that moment;
// XGPS apps get the XTRAFFIC lines; the count is in the row and reported when it changes.
TEST(EfbOutput, TrafficGoesOutWithEachHeartbeat) {
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.gdl90_targets = {IPAD}, .xgps_targets = {XGPS_APP}, .callsign = "PSX"}, network,
                   [&events](std::string_view text) { events.emplace_back(text); });
  AircraftState ownship = ready_state();  // pressure altitude 1.4 ft above true
  ownship.pressure_altitude_ft = 37000.0 + 498.6;  // 500 ft above true
  output.tick(100.0, nullptr, 0);
  EXPECT_EQ(output.status_text(0.0), "GDL90 192.0.2.10:4000; XGPS 192.0.2.11:49002");
  output.update_traffic(two_targets(), ownship, 100.2);
  output.tick(100.5, nullptr, 0);  // not yet due
  output.tick(101.0, nullptr, 0);
  output.tick(102.0, nullptr, 0);
  EXPECT_EQ(network.ids_to(IPAD), (std::vector<std::string>{"00", "65/0", "00", "65/0", "14", "14", "00", "65/0",
                                                            "14", "14"}));
  EXPECT_EQ(network.ids_to(XGPS_APP), (std::vector<std::string>{"XTRA", "XTRA", "XTRA", "XTRA"}));
  EXPECT_EQ(events, (std::vector<std::string>{"EFB traffic: 2 targets sent"}));
  EXPECT_EQ(output.status_text(0.0), "traffic 2; GDL90 192.0.2.10:4000; XGPS 192.0.2.11:49002");
  // The first report of the descending target: self-assigned address, 0.8 s carried
  // forward at 180 kt south and -1,200 ft/min, pressure altitude 500 ft above its true altitude.
  std::vector<std::string> reports;
  for (const Sent& s : network.sent) {
    if (s.target == IPAD && s.datagram[1] == 0x14) reports.push_back(s.datagram);
  }
  ASSERT_EQ(reports.size(), 4u);
  const std::string& report = reports[1];
  ASSERT_EQ(report.size(), 32u);
  EXPECT_EQ(report[2], 0x01);  // no alert, self-assigned address
  EXPECT_EQ(bytes_at(report, 3, 3), EFB_TRAFFIC_FIRST_ADDRESS + 1);
  EXPECT_EQ(bytes_at(reports[0], 3, 3), EFB_TRAFFIC_FIRST_ADDRESS);
  const double latitude_deg = static_cast<std::int32_t>(bytes_at(report, 6, 3) << 8) / 256.0 * 180.0 / 8388608.0;
  EXPECT_NEAR(latitude_deg, 52.5 - 180.0 * 0.8 / 3600.0 / 60.0, 2e-5);
  const std::uint32_t altitude_code = bytes_at(report, 12, 2) >> 4;
  EXPECT_EQ(altitude_code, static_cast<std::uint32_t>(std::lround((3000.0 - 16.0 + 500.0 + 1000.0) / 25.0)));
  EXPECT_EQ(report[13] & 0x0F, 0x4 | 0x8 | 0x1);  // extrapolated, airborne, true track
  EXPECT_EQ(static_cast<unsigned char>(report[14]), (EFB_OWNSHIP_NIC << 4) | EFB_OWNSHIP_NACP);
  EXPECT_EQ(report[19], EFB_TRAFFIC_EMITTER_CATEGORY);
  EXPECT_EQ(report.substr(20, 8), "        ");
  EXPECT_EQ(network.sent.back().datagram.substr(0, 26), "XTRAFFICCorvanel,15728642,");
  // Fresh slots (a lost connection) drop the targets before the next heartbeat.
  output.update_traffic(TrafficSlots{}, ownship, 102.5);
  network.sent.clear();
  output.tick(103.0, nullptr, 0);
  EXPECT_EQ(network.ids_to(IPAD), (std::vector<std::string>{"00", "65/0"}));
  EXPECT_EQ(events.back(), "EFB traffic: 0 targets sent");
  EXPECT_EQ(output.status_text(0.0), "GDL90 192.0.2.10:4000; XGPS 192.0.2.11:49002");
}

}  // namespace
}  // namespace corvanel

#include "efb/efb_output.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "efb/efb_messages.h"

namespace corvanel {
namespace {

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

  std::vector<Sent> sent;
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

TEST(EfbOutput, HeartbeatAndIdentificationOnceASecondFromTheFirstTick) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {IPAD}, .callsign = "PSX"}, network, [](std::string_view) {});
  EXPECT_EQ(output.seconds_until_due(0.0), 0.0);
  output.tick(100.0, false, 0);
  output.tick(100.5, false, 0);
  EXPECT_DOUBLE_EQ(output.seconds_until_due(100.5), 0.5);
  output.tick(100.99, false, 0);  // within the tolerance: on time
  output.tick(101.5, false, 0);
  output.tick(102.0, true, 0);
  output.tick(105.7, true, 0);  // after a gap: the beat starts afresh
  output.tick(106.69, true, 0);
  output.tick(106.71, true, 0);
  EXPECT_EQ(network.ids_to(IPAD),
            (std::vector<std::string>{"00", "65/0", "00", "65/0", "00", "65/0", "00", "65/0", "00", "65/0"}));
  // GPS position valid only in the heartbeats of ticks told so.
  std::vector<bool> valid;
  for (const Sent& s : network.sent) {
    if (s.datagram[1] == 0) valid.push_back((static_cast<unsigned char>(s.datagram[2]) & 0x80) != 0);
  }
  EXPECT_EQ(valid, (std::vector<bool>{false, false, true, true, true}));
}

TEST(EfbOutput, PublishSendsPositionToGdl90AndTextToXgpsTargets) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {IPAD}, .xgps_targets = {XGPS_APP}, .callsign = "PSX"}, network,
                   [](std::string_view) {});
  const AircraftState state = ready_state();
  ASSERT_TRUE(efb_position_valid(state));
  output.publish(state, 10.0);
  output.publish(state, 10.5);
  output.publish(state, 10.96);  // 0.96 s after the last XGPS line: within its tolerance
  output.publish(state, 11.5);
  EXPECT_EQ(network.ids_to(IPAD), (std::vector<std::string>{"0A", "0B", "65/1", "0A", "0B", "65/1", "0A",
                                                            "0B", "65/1", "0A", "0B", "65/1"}));
  EXPECT_EQ(network.ids_to(XGPS_APP),
            (std::vector<std::string>{"XGPS", "XATT", "XATT", "XGPS", "XATT", "XATT"}));
  EXPECT_EQ(network.sent[3].datagram, "XGPSCorvanel,-20.047500,52.312500,11277.2,266.80,232.8");
  EXPECT_EQ(output.status_text(), "GDL90 192.0.2.10:4000; XGPS 192.0.2.11:49002");
}

// The hosts come from the command line as typed: the panel row shows them escaped, as the PSX
// host is shown, so that a control sequence in an --efb value cannot clear the screen.
TEST(EfbOutput, TheRowShowsControlCharactersInHostsEscaped) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {{"ipad\x1B[2J", 4000}}, .xgps_targets = {{"a\nb", 49002}},
                    .callsign = "PSX"},
                   network, [](std::string_view) {});
  EXPECT_EQ(output.status_text(), "GDL90 ipad\\x1b[2J:4000; XGPS a\\nb:49002");
}

TEST(EfbOutput, DiscoveryAddsTheSenderAtTheAnnouncedPortAndDropsItAfter30Silent) {
  FakeNetwork network;
  std::vector<std::string> events;
  EfbOutput output({.discover_gdl90_targets = true, .callsign = "PSX"}, network,
                   [&events](std::string_view text) { events.emplace_back(text); });
  EXPECT_EQ(output.status_text(), "GDL90 ForeFlight auto (0 found)");
  output.tick(0.0, false, 0);
  EXPECT_TRUE(network.sent.empty());
  // An address inside the text is never used: only the datagram's source counts.
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4100},"host":"203.0.113.9"})", "127.0.0.1"});
  network.waiting.push_back({"garbage", "127.0.0.2"});
  output.tick(0.5, false, 0);
  ASSERT_EQ(output.discovered_targets().size(), 1u);
  EXPECT_EQ(events, (std::vector<std::string>{"EFB found: sending GDL90 to 127.0.0.1:4100"}));
  output.tick(1.0, true, 0);
  output.publish(ready_state(), 1.0);
  const UdpTarget found{"127.0.0.1", 4100};
  EXPECT_EQ(network.ids_to(found), (std::vector<std::string>{"00", "65/0", "0A", "0B", "65/1"}));
  for (const Sent& s : network.sent) EXPECT_EQ(s.target, found);
  EXPECT_EQ(output.status_text(), "GDL90 ForeFlight auto (1 found)");
  output.tick(30.5, true, 0);
  EXPECT_EQ(output.discovered_targets().size(), 1u);
  output.tick(30.6, true, 0);
  EXPECT_TRUE(output.discovered_targets().empty());
  EXPECT_EQ(events.back(), "EFB lost: 127.0.0.1:4100 silent for 30 s");
  network.listening_ = false;
  EXPECT_EQ(output.status_text(), "GDL90 ForeFlight auto (off: port 63093 not open)");
}

TEST(EfbOutput, AnAppNamedAndDiscoveredGetsEachDatagramOnce) {
  FakeNetwork network;
  EfbOutput output({.gdl90_targets = {{"127.0.0.1", 4000}}, .discover_gdl90_targets = true, .callsign = "PSX"},
                   network, [](std::string_view) {});
  network.waiting.push_back({R"({"App":"ForeFlight","GDL90":{"port":4000}})", "127.0.0.1"});
  output.tick(0.0, false, 0);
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
  output.tick(0.0, false, 0);
  EXPECT_EQ(network.receive_calls, 32);
  EXPECT_EQ(output.discovered_targets().size(), 8u);
  for (int t = 1; t < 10; ++t) output.tick(t * 0.1, false, 0);
  EXPECT_TRUE(network.waiting.empty());
  EXPECT_EQ(output.discovered_targets().size(), 8u);
  // Eight found and one refusal reported, however many were refused.
  EXPECT_EQ(events.size(), 9u);
  EXPECT_EQ(events.back(), "EFB ignored: 127.0.0.9 announced itself while 8 apps are served");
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

}  // namespace
}  // namespace corvanel

// Feeds arbitrary bytes, cut into blocks, through LineFramer and apply_psx_packet as the main
// loop does, and checks after every line what must hold whatever PSX sends. The same bytes, cut
// at line feeds only, also go to apply_psx_packet undecoded, and to the previous decoder
// (psx/packet_decoder_reference.h), which must leave the very same state. The first input byte
// chooses how the rest is cut into blocks; the corpus files begin with such a byte. The traffic
// lines are followed by a traffic picture as the EFB output follows them.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/utf8.h"
#include "flight/aircraft_state.h"
#include "flight/traffic_picture.h"
#include "fuzz/invariant.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"
#include "psx/packet_decoder_reference.h"

namespace corvanel {
namespace {

constexpr std::array<std::optional<double> AircraftState::*, 7> POSITION_FIELDS = {
    &AircraftState::latitude_deg, &AircraftState::longitude_deg,
    &AircraftState::true_altitude_ft, &AircraftState::tas_kt,
    &AircraftState::true_heading_deg, &AircraftState::pitch_deg,
    &AircraftState::bank_deg};

constexpr std::array<std::optional<double> AircraftState::*, 5> PREVIOUS_SAMPLE_FIELDS = {
    &AircraftState::_last_latitude_deg, &AircraftState::_last_longitude_deg,
    &AircraftState::_last_altitude_ft, &AircraftState::_last_heading_deg,
    &AircraftState::_last_motion_time};

constexpr std::array<std::optional<double> AircraftState::*, 14> DECODED_FIELDS = {
    &AircraftState::latitude_deg, &AircraftState::longitude_deg,
    &AircraftState::true_altitude_ft, &AircraftState::indicated_altitude_ft,
    &AircraftState::pressure_altitude_ft, &AircraftState::tas_kt,
    &AircraftState::true_heading_deg, &AircraftState::pitch_deg,
    &AircraftState::bank_deg, &AircraftState::ias_kt,
    &AircraftState::computed_wind_direction_raw, &AircraftState::computed_wind_speed_raw,
    &AircraftState::groundspeed_kt_psx, &AircraftState::altitude_agl_ft_psx};

template <std::size_t N>
std::size_t present_count(const AircraftState& state,
                          const std::array<std::optional<double> AircraftState::*, N>& fields) {
  std::size_t count = 0;
  for (const auto field : fields) {
    count += (state.*field).has_value() ? 1 : 0;
  }
  return count;
}

void check_state(const AircraftState& before, const AircraftState& after) {
  const std::size_t position = present_count(after, POSITION_FIELDS);
  check(position == 0 || position == POSITION_FIELDS.size(), "Qs121 fields stored together");
  const std::size_t previous = present_count(after, PREVIOUS_SAMPLE_FIELDS);
  check(previous == 0 || previous == PREVIOUS_SAMPLE_FIELDS.size(),
        "previous sample stored together");
  for (const auto field : DECODED_FIELDS) {
    check(!(before.*field).has_value() || (after.*field).has_value(), "no value becomes absent");
  }
  for (const auto field : PREVIOUS_SAMPLE_FIELDS) {
    check(!(before.*field).has_value() || (after.*field).has_value(), "no value becomes absent");
  }
  check(!before.captain_baro_mode || after.captain_baro_mode, "no value becomes absent");
  check(!after.captain_baro_mode || *after.captain_baro_mode == 'b' ||
            *after.captain_baro_mode == 's',
        "captain_baro_mode is b or s");
  check(!after.altitude_agl_ft_psx || *after.altitude_agl_ft_psx >= 0.0,
        "altitude_agl_ft_psx never negative");
  check(!after.true_heading_deg ||
            (*after.true_heading_deg >= 0.0 && *after.true_heading_deg <= 360.0),
        "true_heading_deg within [0, 360]");
  check(after.squawk >= 0 && after.squawk <= 9999, "squawk within 0..9999");
  check(std::isfinite(after.groundspeed_kt) && std::isfinite(after.true_track_deg) &&
            std::isfinite(after.vertical_speed_fpm) && std::isfinite(after.turn_rate_deg_s),
        "derived motion values finite");
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_bits(const std::optional<double>& a, const std::optional<double>& b) {
  return a.has_value() == b.has_value() && (!a || same_bits(*a, *b));
}

// True when every field of the two states holds the same value, bit for bit.
bool identical(const AircraftState& a, const AircraftState& b) {
  for (const auto field : DECODED_FIELDS) {
    if (!same_bits(a.*field, b.*field)) return false;
  }
  for (const auto field : PREVIOUS_SAMPLE_FIELDS) {
    if (!same_bits(a.*field, b.*field)) return false;
  }
  constexpr std::array<double AircraftState::*, 5> PLAIN_FIELDS = {
      &AircraftState::mag_var_deg, &AircraftState::groundspeed_kt, &AircraftState::true_track_deg,
      &AircraftState::vertical_speed_fpm, &AircraftState::turn_rate_deg_s};
  for (const auto field : PLAIN_FIELDS) {
    if (!same_bits(a.*field, b.*field)) return false;
  }
  return a.captain_baro_mode == b.captain_baro_mode && a.squawk == b.squawk;
}

// A monotonic clock that advances by steps both shorter and longer than 0.05 s; every instance
// gives the same readings.
class SteppingClock {
 public:
  MonotonicClock clock() {
    return [this] { return now_seconds_ += (++reads_ % 3 == 0) ? 0.5 : 0.02; };
  }
  // The latest reading.
  double now() const { return now_seconds_; }

 private:
  double now_seconds_ = 1000.0;
  unsigned reads_ = 0;
};

void check_line(std::string_view line) {
  check(is_well_formed_utf8(line), "line is well-formed UTF-8");
  check(line.find('\n') == std::string_view::npos, "line holds no line feed");
  check(line.empty() || line.back() != '\r', "line ends in no carriage return");
}

// What must hold of the traffic whatever PSX sends: stored slots are finite and within the
// globe, and the picture follows at most the slots' number of targets, each with its own
// 24-bit address, never 0 nor the ownship's, each where a finite carried position puts it.
void check_traffic(const TrafficSlots& traffic, TrafficPicture& picture, double now) {
  for (const auto& position : traffic.positions) {
    if (!position) continue;
    check(std::fabs(position->latitude_deg) <= 90.0 && std::fabs(position->longitude_deg) <= 180.0,
          "a traffic slot lies on the globe");
    check(std::isfinite(position->altitude_ft) && position->true_track_deg >= 0.0 && position->true_track_deg < 360.0,
          "a traffic slot's altitude and track are finite and folded");
  }
  for (const auto& velocity : traffic.velocities) {
    check(!velocity || (std::isfinite(velocity->vertical_speed_fpm) && std::isfinite(velocity->ground_speed_kt)),
          "a traffic slot's velocities are finite");
  }
  picture.update(traffic, now);
  const auto& targets = picture.targets();
  check(targets.size() <= TRAFFIC_SLOT_COUNT, "no more targets than slots");
  for (std::size_t i = 0; i < targets.size(); ++i) {
    check(targets[i].address != 0 && targets[i].address != 0xF00000 && targets[i].address <= 0xFFFFFF,
          "a target's address is its own 24-bit one");
    for (std::size_t j = 0; j < i; ++j) check(targets[i].address != targets[j].address, "addresses differ");
    const TrafficPosition position = traffic_position_at(targets[i], now + 3.0);
    check(std::isfinite(position.latitude_deg) && std::isfinite(position.longitude_deg) &&
              std::isfinite(position.altitude_ft),
          "a carried position is finite");
  }
}

// Block lengths come from a small generator seeded by the first input byte, whose low three bits
// pick the longest block.
class BlockCutter {
 public:
  explicit BlockCutter(std::uint8_t mode) : state_(mode * 2654435761u + 1u) {
    constexpr std::array<std::size_t, 8> LONGEST = {1, 2, 3, 7, 16, 64, 512, 8192};
    longest_ = LONGEST[mode & 7u];
  }

  std::size_t next_length() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return 1 + static_cast<std::size_t>(state_ >> 33) % longest_;
  }

 private:
  std::uint64_t state_;
  std::size_t longest_;
};

}  // namespace
}  // namespace corvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  if (size == 0) {
    return 0;
  }
  BlockCutter cutter(data[0]);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  SteppingClock framed_time;
  const MonotonicClock clock = framed_time.clock();

  LineFramer framer;
  AircraftState state;
  TrafficSlots traffic;
  TrafficPicture picture(0xF00001, 0xF00000);
  for (std::size_t offset = 0; offset < stream.size();) {
    const std::size_t length = cutter.next_length();
    framer.append_block(stream.substr(offset, length));
    offset += length;
    while (const std::optional<std::string_view> line = framer.next_line()) {
      check_line(*line);
      const AircraftState before = state;
      apply_psx_packet(state, traffic, *line, clock);
      check_state(before, state);
      check_traffic(traffic, picture, framed_time.now());
    }
    check(framer.pending_text().find('\n') == std::string_view::npos, "pending holds no line feed");
    check(is_well_formed_utf8(framer.pending_text()), "pending text is well-formed UTF-8");
  }

  SteppingClock raw_time;
  SteppingClock reference_time;
  const MonotonicClock raw_clock = raw_time.clock();
  const MonotonicClock reference_clock = reference_time.clock();
  AircraftState raw_state;
  AircraftState reference_state;
  for (std::size_t start = 0; start <= stream.size();) {
    const std::size_t end = std::min(stream.find('\n', start), stream.size());
    const std::string_view line = stream.substr(start, end - start);
    const AircraftState before = raw_state;
    const bool stored = apply_psx_packet(raw_state, line, raw_clock);
    check_state(before, raw_state);
    check(stored == reference::apply_psx_packet(reference_state, line, reference_clock) &&
              identical(raw_state, reference_state),
          "the line decodes as with the previous decoder");
    start = end + 1;
  }
  return 0;
}

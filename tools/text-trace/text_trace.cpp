/*
 * Replays a session's lines through the decoder, the aircraft state and the traffic picture, and
 * appends every resulting output to one string as tagged records. TextTrace::apply is the entry:
 * it updates state first, then lets post and efb_frame run if each is due. Time comes from the
 * caller's now_s alone, so output appears only when a line arrives and no timer is involved. The
 * helpers turn numbers and bytes into fixed-width hex so that texts compare exactly.
 */
#include "tools/text-trace/text_trace.h"

#include <cstring>

#include "common/clock.h"
#include "console/box.h"
#include "console/live_status.h"
#include "console/status_text.h"
#include "psx/packet_decoder.h"
#include "zedodor/json_text.h"
#include "zedodor/payload.h"

namespace corvanel::text_trace {
namespace {

// The bridge's post spacing and the EFB outputs' frame.
constexpr double POST_INTERVAL_S = 0.5;
constexpr double EFB_FRAME_S = 0.2;
// The session's wall clock starts at 2026-01-01T00:00:00Z.
constexpr std::int64_t SESSION_START_UTC = 1767225600;
// The panel as on a terminal of 80 columns, with PSX at its default address.
constexpr int BOX_WIDTH = 78;
// Host and port appear here only as text in the panel, so changing them changes the B records.
constexpr const char* PSX_HOST = "127.0.0.1";
constexpr int PSX_PORT = 10747;
constexpr const char* CALLSIGN = "CORVANEL";

std::uint64_t bits(double value) {
  std::uint64_t result = 0;
  std::memcpy(&result, &value, sizeof result);
  return result;
}

// Fills from the last digit backwards, lowest four bits first, so the result reads most
// significant digit first with leading zeros: 1.0 passed through bits() gives 3ff0000000000000.
std::string hex(std::uint64_t value) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = DIGITS[value & 15];
  return text;
}

// FNV-1a over the presence and bits of each field.
class FieldHash {
 public:
  void add(std::uint64_t value) {
    // Takes the bytes by shifting, lowest first, so the hash doesn't depend on the machine's byte
    // order.
    for (int i = 0; i < 8; ++i, value >>= 8) {
      hash_ = (hash_ ^ (value & 0xFF)) * 0x100000001b3ULL;
    }
  }
  void add(double value) { add(bits(value)); }
  void add(const std::optional<double>& value) {
    // The presence flag goes in before the value, so an absent field and a present 0.0 feed
    // different bytes.
    add(std::uint64_t{value.has_value()});
    if (value) add(*value);
  }
  std::uint64_t value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::string state_bits(const AircraftState& s) {
  FieldHash rest;
  for (const auto* field : {&s.latitude_deg, &s.longitude_deg, &s.true_altitude_ft, &s.indicated_altitude_ft,
                            &s.pressure_altitude_ft, &s.tas_kt, &s.true_heading_deg, &s.pitch_deg, &s.bank_deg,
                            &s.ias_kt, &s.computed_wind_direction_raw, &s.computed_wind_speed_raw,
                            &s.groundspeed_kt_psx, &s.altitude_agl_ft_psx, &s._last_latitude_deg,
                            &s._last_longitude_deg, &s._last_altitude_ft, &s._last_heading_deg,
                            &s._last_motion_time}) {
    // The hash depends on order: moving, adding or dropping a field changes the last number of
    // every S record.
    rest.add(*field);
  }
  rest.add(s.mag_var_deg);
  rest.add(static_cast<std::uint64_t>(s.squawk));
  rest.add(static_cast<std::uint64_t>(s.captain_baro_mode.value_or('\0')));
  return hex(bits(s.groundspeed_kt)) + " " + hex(bits(s.true_track_deg)) + " " + hex(bits(s.vertical_speed_fpm)) +
         " " + hex(bits(s.turn_rate_deg_s)) + " " + hex(rest.value());
}

// Drops the fraction of a second (90.7 gives 90 s after the start) and captures the result by
// value, so every reading of one clock agrees.
UtcClock utc_clock_at(double now_s) {
  const std::int64_t utc = SESSION_START_UTC + static_cast<std::int64_t>(now_s);
  return [utc] { return utc; };
}

std::string hex(const gdl90::Bytes& bytes) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 15];
  }
  return text;
}

}  // namespace

std::string record(char tag, std::string_view content) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string text(1, tag);
  text += ' ';
  for (const char c : content) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the range test;
    // the cast lets them through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7F && c != '\\')) {
      text += c;
    } else {
      text += "\\x";
      text += DIGITS[byte >> 4];
      text += DIGITS[byte & 15];
    }
  }
  text += '\n';
  return text;
}

void TextTrace::apply(std::string_view line, double now_s, std::string& out) {
  // The counts are taken before decoding, so that the traffic picture is updated only by a line
  // that changed one of them.
  const std::uint64_t positions_before = slots_.positions_received;
  const std::uint64_t velocities_before = slots_.velocities_received;
  if (apply_psx_packet(state_, slots_, line, [now_s] { return now_s; })) out += record('S', state_bits(state_));
  if (slots_.positions_received != positions_before || slots_.velocities_received != velocities_before) {
    traffic_.update(slots_, now_s);
  }
  // The gap runs from the last actual post, not a fixed grid: with a ready state, lines at 0.0,
  // 0.3, 0.7, 1.0 and 1.3 s post at 0.0, 0.7 and 1.3. The ready() test must stay, as
  // build_zedodor_payload throws without it.
  if (state_.ready() && (!last_post_s_ || now_s - *last_post_s_ >= POST_INTERVAL_S)) post(now_s, out);
  if (efb_position_valid(state_) && (!last_efb_frame_s_ || now_s - *last_efb_frame_s_ >= EFB_FRAME_S)) {
    efb_frame(now_s, out);
  }
}

void TextTrace::post(double now_s, std::string& out) {
  const UtcClock utc_clock = utc_clock_at(now_s);
  out += record('P', compact_json_text(build_zedodor_payload(state_, utc_clock)));
  const auto lines = build_live_status(state_);
  for (const std::string& text : lines) out += record('L', text);
  out += record('B', live_box_text(BOX_WIDTH, PSX_HOST, PSX_PORT, lines[0], lines[1], lines[2],
                                   std::string(POSTING_NOTIFICATIONS) + " " + utc_time_label(utc_clock),
                                   last_post_s_.has_value()));
  // Set only after the panel is written, because live_box_text is told whether an earlier post
  // exists: false the first time, true afterwards.
  last_post_s_ = now_s;
}

void TextTrace::efb_frame(double now_s, std::string& out) {
  const OwnshipPosition position = ownship_position_at(state_, now_s);
  // Counts as extrapolated only if the position was carried forward and the previous frame already
  // reported the same PSX time, so last_reported_psx_time_ must not be updated before this test.
  const bool extrapolated = position.carried_forward && last_reported_psx_time_ == position.psx_time;
  const int time_of_day = utc_seconds_since_midnight(utc_clock_at(now_s));
  for (const gdl90::Bytes& datagram : gdl90_status_datagrams(true, time_of_day)) out += record('G', hex(datagram));
  for (const gdl90::Bytes& datagram : gdl90_position_datagrams(state_, position, extrapolated, CALLSIGN)) {
    out += record('G', hex(datagram));
  }
  const double pressure_offset_ft = pressure_altitude_offset_ft(state_);
  for (const gdl90::Bytes& datagram : gdl90_traffic_datagrams(traffic_.targets(), now_s, pressure_offset_ft)) {
    out += record('G', hex(datagram));
  }
  out += record('X', xgps_position_text(state_, position));
  out += record('X', xatt_attitude_text(state_));
  for (const std::string& text : xtraffic_texts(traffic_.targets(), now_s)) out += record('X', text);
  last_reported_psx_time_ = position.psx_time;
  last_efb_frame_s_ = now_s;
}

}  // namespace corvanel::text_trace

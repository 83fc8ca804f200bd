#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::gdl90 {

// The GDL90 data interface (Garmin 560-1058-00 Rev A) with ForeFlight's extension messages, as
// far as an ownship-only device needs it. Every function builds bytes and has no other effect.

using Bytes = std::vector<std::uint8_t>;

// The CRC-16-CCITT (polynomial 0x1021, initial value 0) of `message`, computed with the
// interface's byte table.
std::uint16_t crc16(const Bytes& message);

// One framed message, ready to be one UDP datagram: 0x7E, the message and its CRC (low byte
// first), every 0x7E or 0x7D among them sent as 0x7D followed by the byte XOR 0x20, and 0x7E.
Bytes frame_message(const Bytes& message);

// Heartbeat (message 0x00).
struct Heartbeat {
  bool gps_position_valid = false;  // status byte 1, bit 7
  bool uat_initialized = true;      // status byte 1, bit 0
  bool utc_ok = true;               // status byte 2, bit 0
  int seconds_since_midnight = 0;   // UTC, 0..86399; 17 bits, bit 16 in status byte 2, bit 7
  int uplink_count = 0;             // 5 bits, clamped
  int basic_long_count = 0;         // 10 bits, clamped
};
Bytes heartbeat_message(const Heartbeat& heartbeat);

// What the track/heading field of a report holds (bits 1-0 of its miscellaneous field). A
// display draws a report whose field is not valid with a symbol that points nowhere.
enum class TrackType { not_valid = 0, true_track = 1, magnetic_heading = 2, true_heading = 3 };

// Ownship report (message 0x0A); the same 27-byte layout as a traffic report.
struct OwnshipReport {
  int alert_status = 0;    // 4 bits
  int address_type = 0;    // 4 bits: 0 ICAO address, 1 self-assigned
  std::uint32_t address = 0;  // 24 bits
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  std::optional<double> pressure_altitude_ft;  // absent: 0xFFF
  bool airborne = true;
  bool extrapolated = false;  // a position carried forward from an earlier fix, not a new one
  int nic = 0;   // navigation integrity category, 4 bits
  int nacp = 0;  // navigation accuracy category for position, 4 bits
  std::optional<double> ground_speed_kt;   // absent: 0xFFF
  std::optional<double> vertical_speed_fpm;  // absent: 0x800
  double track_deg = 0.0;  // what `track_type` says
  TrackType track_type = TrackType::true_track;
  int emitter_category = 0;
  std::string callsign;  // upper-case letters, digits and spaces; cut or filled to 8
  int emergency_priority = 0;  // 4 bits
};
Bytes ownship_report_message(const OwnshipReport& report);

// Traffic report (message 0x14): another aircraft, with the fields and layout of the ownship
// report.
using TrafficReport = OwnshipReport;
Bytes traffic_report_message(const TrafficReport& report);

// Ownship geometric altitude (message 0x0B): the altitude in 5 ft steps as a signed 16-bit
// number, the vertical warning bit clear and the vertical figure of merit in metres (absent:
// 0x7FFF, "not available"; 32766 m or more: 0x7EEE).
Bytes ownship_geometric_altitude_message(double altitude_ft, std::optional<int> vertical_figure_of_merit_m);

// ForeFlight ID message (0x65, sub-ID 0), version 1.
struct ForeFlightId {
  std::uint64_t serial_number = 0xFFFFFFFFFFFFFFFFu;  // all ones: "invalid"
  std::string short_name;  // at most 8 bytes of UTF-8, cut there and filled with zero bytes
  std::string long_name;   // at most 16 bytes, likewise
  // Capability mask bit 0: set, the geometric altitude (0x0B) is above mean sea level; clear, above
  // the WGS-84 ellipsoid, as GDL90 defines it.
  bool geometric_altitude_is_msl = false;
};
Bytes foreflight_id_message(const ForeFlightId& id);

// ForeFlight AHRS message (0x65, sub-ID 1). Angles in degrees; heading is true heading.
struct ForeFlightAhrs {
  std::optional<double> roll_deg;   // right wing down positive; absent: 0x7FFF
  std::optional<double> pitch_deg;  // nose up positive; absent: 0x7FFF
  std::optional<double> true_heading_deg;  // absent: 0xFFFF
  std::optional<double> ias_kt;     // absent: 0xFFFF
  std::optional<double> tas_kt;     // absent: 0xFFFF
};
Bytes foreflight_ahrs_message(const ForeFlightAhrs& ahrs);

// Field codes, exposed for tests and for the messages above.

// An angle as a 24-bit two's-complement fraction of a half circle (resolution 180/2^23 degrees),
// cut toward zero; +180 degrees wraps to the code of -180, the same meridian. A value that is
// not finite gives 0.
std::uint32_t semicircle_code(double degrees);

// Pressure altitude as (altitude + 1000 ft) / 25 ft rounded, 0 to 0xFFE (-1000 to 101,350 ft);
// absent, not finite or out of that range: 0xFFF.
int pressure_altitude_code(std::optional<double> altitude_ft);

// Ground speed in whole knots, 0 to 0xFFE (0xFFE meaning 4094 kt or more); negative speeds give
// 0; absent or not finite: 0xFFF.
int horizontal_velocity_code(std::optional<double> speed_kt);

// Vertical speed in 64 fpm steps as a 12-bit two's-complement number, clamped to +-510 steps
// (+-32,640 fpm); absent or not finite: 0x800.
int vertical_velocity_code(std::optional<double> speed_fpm);

// A direction in steps of 360/256 degrees, 0 to 255.
int track_code(double degrees);

}  // namespace corvanel::gdl90

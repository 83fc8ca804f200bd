#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "efb/gdl90.h"
#include "flight/aircraft_state.h"

namespace corvanel {

// What the EFB outputs send, built from the aircraft state. Pure: no clock, no network.

// True when `state` is ready and its position and true altitude are finite: only then is a
// position sent and the heartbeat's "GPS position valid" bit set.
bool efb_position_valid(const AircraftState& state);

// The self-assigned participant address of the ownship report (address type 1). Without an ICAO
// address the device reports ownship for GPS use only.
constexpr std::uint32_t EFB_OWNSHIP_ADDRESS = 0xF00000;
constexpr int EFB_OWNSHIP_ADDRESS_TYPE = 1;
// Navigation integrity and accuracy categories of a good GPS (containment under 25 m, accuracy
// under 30 m), the vertical figure of merit that goes with them, and the emitter category
// "heavy".
constexpr int EFB_OWNSHIP_NIC = 10;
constexpr int EFB_OWNSHIP_NACP = 9;
constexpr int EFB_VERTICAL_FIGURE_OF_MERIT_M = 10;
constexpr int EFB_EMITTER_CATEGORY_HEAVY = 5;
// Above this height above ground (when PSX sends it), or faster than this indicated airspeed
// (when it does not), the aircraft counts as airborne.
constexpr double EFB_AIRBORNE_ABOVE_GROUND_FT = 25.0;
constexpr double EFB_AIRBORNE_IAS_KT = 80.0;

// Below this ground speed, and whenever the aircraft is on the ground, the direction sent is the
// true heading, said to be one: a track derived from positions is 0 at a standstill and points
// backwards in a pushback, and on the ground the symbol belongs where the nose points. 5 kt is
// well above what PSX's position noise makes of a parked aircraft and below any taxi speed.
constexpr double EFB_HEADING_BELOW_GROUND_SPEED_KT = 5.0;
// PSX's position is carried forward (dead reckoning) for at most this long after the line that
// brought it; a PSX silent for longer is paused or frozen, and its last position is sent as it is.
constexpr double EFB_EXTRAPOLATION_LIMIT_SECONDS = 3.0;

// The ownship's position as the EFB outputs send it at one moment.
struct OwnshipPosition {
  double latitude_deg = 0.0;
  double longitude_deg = 0.0;
  double true_altitude_ft = 0.0;
  std::optional<double> pressure_altitude_ft;
  bool carried_forward = false;  // moved on from PSX's last position by dead reckoning
  double psx_time = 0.0;         // the clock reading of the PSX line whose position it starts from
};

// The position of a state for which efb_position_valid holds, at `now` (seconds on the clock that
// stamped the state's position, _last_motion_time): PSX's last position carried forward by
// dead_reckon with the state's ground speed, true track and vertical speed while it is at most
// EFB_EXTRAPOLATION_LIMIT_SECONDS old, the pressure altitude moved as the true altitude is; the
// last position itself when it is older (or when the state holds no time for it).
OwnshipPosition ownship_position_at(const AircraftState& state, double now);

// The direction the ownship report and the XGPS line carry, and what it is.
struct OwnshipDirection {
  double degrees = 0.0;
  gdl90::TrackType type = gdl90::TrackType::true_track;
};

// The true heading on the ground or below EFB_HEADING_BELOW_GROUND_SPEED_KT, the true track
// otherwise, of a state for which efb_position_valid holds.
OwnshipDirection ownship_direction(const AircraftState& state);

// The ownship report of a state for which efb_position_valid holds, at `position`; `extrapolated`
// sets its bit.
gdl90::OwnshipReport ownship_report_of(const AircraftState& state, const OwnshipPosition& position,
                                       bool extrapolated, std::string_view callsign);

// The height of `position` above the WGS-84 ellipsoid, as GDL90's ownship geometric altitude
// carries it: PSX's true altitude (above mean sea level) plus the EGM96 geoid undulation there
// (geoid_undulation_m). XGPS carries the true altitude itself.
double ellipsoid_altitude_ft(const OwnshipPosition& position);

// The framed heartbeat and ForeFlight identification (capability bit 0 clear: the geometric
// altitude is above the ellipsoid), in that order.
std::vector<gdl90::Bytes> gdl90_status_datagrams(bool position_valid, int utc_seconds_since_midnight);

// The framed ownship report, ownship geometric altitude (ellipsoid_altitude_ft) and ForeFlight
// AHRS, in that order, of a state for which efb_position_valid holds, at `position`.
std::vector<gdl90::Bytes> gdl90_position_datagrams(const AircraftState& state, const OwnshipPosition& position,
                                                   bool extrapolated, std::string_view callsign);

// The XGPS position line at `position` and the XATT attitude line of a state for which
// efb_position_valid holds.
std::string xgps_position_text(const AircraftState& state, const OwnshipPosition& position);
std::string xatt_attitude_text(const AircraftState& state);

// `text` as an ownship callsign, when it is one: 1 to 8 letters, digits or spaces, letters
// turned to upper case. Nothing otherwise.
std::optional<std::string> efb_callsign(std::string_view text);

}  // namespace corvanel

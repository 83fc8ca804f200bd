#pragma once

#include <cstdint>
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

// The ownship report of a state for which efb_position_valid holds.
gdl90::OwnshipReport ownship_report_of(const AircraftState& state, std::string_view callsign);

// The framed heartbeat and ForeFlight identification, in that order.
std::vector<gdl90::Bytes> gdl90_status_datagrams(bool position_valid, int utc_seconds_since_midnight);

// The framed ownship report, ownship geometric altitude and ForeFlight AHRS, in that order, of a
// state for which efb_position_valid holds.
std::vector<gdl90::Bytes> gdl90_position_datagrams(const AircraftState& state, std::string_view callsign);

// The XGPS position line and the XATT attitude line of a state for which efb_position_valid
// holds.
std::string xgps_position_text(const AircraftState& state);
std::string xatt_attitude_text(const AircraftState& state);

// `text` as an ownship callsign, when it is one: 1 to 8 letters, digits or spaces, letters
// turned to upper case. Nothing otherwise.
std::optional<std::string> efb_callsign(std::string_view text);

}  // namespace corvanel

#include "efb/efb_messages.h"

#include <cmath>

#include "common/settings.h"
#include "efb/xgps.h"
#include "flight/dead_reckoning.h"
#include "flight/geoid.h"

namespace corvanel {
namespace {

constexpr double METRES_PER_FOOT = 0.3048;
constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;

bool finite(const std::optional<double>& value) { return value && std::isfinite(*value); }

bool airborne(const AircraftState& state) {
  if (state.altitude_agl_ft_psx) return *state.altitude_agl_ft_psx > EFB_AIRBORNE_ABOVE_GROUND_FT;
  return state.ias_kt.value_or(0.0) > EFB_AIRBORNE_IAS_KT;
}

}  // namespace

bool efb_position_valid(const AircraftState& state) {
  return state.ready() && finite(state.latitude_deg) && finite(state.longitude_deg) &&
         finite(state.true_altitude_ft);
}

OwnshipPosition ownship_position_at(const AircraftState& state, double now) {
  OwnshipPosition position;
  position.latitude_deg = *state.latitude_deg;
  position.longitude_deg = *state.longitude_deg;
  position.true_altitude_ft = *state.true_altitude_ft;
  position.pressure_altitude_ft = state.pressure_altitude_ft;
  if (!state._last_motion_time) return position;
  position.psx_time = *state._last_motion_time;
  const double age = now - position.psx_time;
  if (!(age > 0.0) || age > EFB_EXTRAPOLATION_LIMIT_SECONDS) return position;
  const PositionFix to =
      dead_reckon({{position.latitude_deg, position.longitude_deg}, position.true_altitude_ft},
                  {state.groundspeed_kt, state.true_track_deg, state.vertical_speed_fpm}, age);
  const double climb_ft = to.altitude_ft - position.true_altitude_ft;
  position.latitude_deg = to.point.latitude_deg;
  position.longitude_deg = to.point.longitude_deg;
  position.true_altitude_ft = to.altitude_ft;
  if (position.pressure_altitude_ft) *position.pressure_altitude_ft += climb_ft;
  position.carried_forward = true;
  return position;
}

OwnshipDirection ownship_direction(const AircraftState& state) {
  if (!airborne(state) || !(state.groundspeed_kt >= EFB_HEADING_BELOW_GROUND_SPEED_KT)) {
    return {state.true_heading_deg.value_or(0.0), gdl90::TrackType::true_heading};
  }
  return {state.true_track_deg, gdl90::TrackType::true_track};
}

gdl90::OwnshipReport ownship_report_of(const AircraftState& state, const OwnshipPosition& position,
                                       bool extrapolated, std::string_view callsign) {
  const OwnshipDirection direction = ownship_direction(state);
  gdl90::OwnshipReport report;
  report.address_type = EFB_OWNSHIP_ADDRESS_TYPE;
  report.address = EFB_OWNSHIP_ADDRESS;
  report.latitude_deg = position.latitude_deg;
  report.longitude_deg = position.longitude_deg;
  report.pressure_altitude_ft = position.pressure_altitude_ft;
  report.airborne = airborne(state);
  report.extrapolated = extrapolated;
  report.nic = EFB_OWNSHIP_NIC;
  report.nacp = EFB_OWNSHIP_NACP;
  report.ground_speed_kt = state.groundspeed_kt;
  report.vertical_speed_fpm = state.vertical_speed_fpm;
  report.track_deg = direction.degrees;
  report.track_type = direction.type;
  report.emitter_category = EFB_EMITTER_CATEGORY_HEAVY;
  report.callsign = std::string(callsign);
  return report;
}

double ellipsoid_altitude_ft(const OwnshipPosition& position) {
  return position.true_altitude_ft + geoid_undulation_m(position.latitude_deg, position.longitude_deg) / METRES_PER_FOOT;
}

std::vector<gdl90::Bytes> gdl90_status_datagrams(bool position_valid, int utc_seconds_since_midnight) {
  gdl90::Heartbeat heartbeat;
  heartbeat.gps_position_valid = position_valid;
  heartbeat.seconds_since_midnight = utc_seconds_since_midnight;
  gdl90::ForeFlightId id;
  id.short_name = std::string(EFB_DEVICE_NAME);
  id.long_name = std::string(EFB_DEVICE_LONG_NAME);
  id.geometric_altitude_is_msl = false;  // ellipsoid_altitude_ft
  return {gdl90::frame_message(gdl90::heartbeat_message(heartbeat)),
          gdl90::frame_message(gdl90::foreflight_id_message(id))};
}

std::vector<gdl90::Bytes> gdl90_position_datagrams(const AircraftState& state, const OwnshipPosition& position,
                                                   bool extrapolated, std::string_view callsign) {
  gdl90::ForeFlightAhrs ahrs;
  ahrs.roll_deg = state.bank_deg;
  ahrs.pitch_deg = state.pitch_deg;
  ahrs.true_heading_deg = state.true_heading_deg;
  ahrs.ias_kt = state.ias_kt;
  ahrs.tas_kt = state.tas_kt;
  return {gdl90::frame_message(
              gdl90::ownship_report_message(ownship_report_of(state, position, extrapolated, callsign))),
          gdl90::frame_message(gdl90::ownship_geometric_altitude_message(ellipsoid_altitude_ft(position),
                                                                         EFB_VERTICAL_FIGURE_OF_MERIT_M)),
          gdl90::frame_message(gdl90::foreflight_ahrs_message(ahrs))};
}

std::string xgps_position_text(const AircraftState& state, const OwnshipPosition& position) {
  return xgps_text(EFB_DEVICE_NAME, {.longitude_deg = position.longitude_deg,
                                     .latitude_deg = position.latitude_deg,
                                     .altitude_msl_m = position.true_altitude_ft * METRES_PER_FOOT,
                                     .track_deg = ownship_direction(state).degrees,
                                     .ground_speed_m_s = state.groundspeed_kt * METRES_PER_SECOND_PER_KNOT});
}

std::string xatt_attitude_text(const AircraftState& state) {
  return xatt_text(EFB_DEVICE_NAME, state.true_heading_deg.value_or(0.0), state.pitch_deg.value_or(0.0),
                   state.bank_deg.value_or(0.0));
}

std::optional<std::string> efb_callsign(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::string callsign;
  for (const char c : text) {
    if (c >= 'a' && c <= 'z') {
      callsign += static_cast<char>(c - 'a' + 'A');
    } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ') {
      callsign += c;
    } else {
      return std::nullopt;
    }
  }
  return callsign;
}

}  // namespace corvanel

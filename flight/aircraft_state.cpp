#include "flight/aircraft_state.h"

#include "flight/geodesy.h"

namespace corvanel {
namespace {

constexpr double MIN_SAMPLE_INTERVAL_S = 0.05;
constexpr double MIN_TRACK_MOVEMENT_NM = 1e-05;
constexpr double SECONDS_PER_HOUR = 3600.0;
constexpr double SECONDS_PER_MINUTE = 60.0;
constexpr double VERTICAL_SPEED_DEAD_BAND_FPM = 20.0;

}  // namespace

bool AircraftState::ready() const {
  return latitude_deg && longitude_deg && true_altitude_ft && tas_kt && true_heading_deg &&
         pitch_deg && bank_deg && ias_kt;
}

void AircraftState::update_motion_derivatives(const MonotonicClock& clock) {
  if (!latitude_deg || !longitude_deg || !true_altitude_ft || !true_heading_deg) return;
  const double now = clock();
  const bool have_previous_sample = _last_motion_time && _last_latitude_deg &&
                                    _last_longitude_deg && _last_altitude_ft && _last_heading_deg;
  if (have_previous_sample) {
    const double dt = now - *_last_motion_time;
    if (dt > MIN_SAMPLE_INTERVAL_S) {
      const double moved_nm =
          distance_nm(*_last_latitude_deg, *_last_longitude_deg, *latitude_deg, *longitude_deg);
      if (!groundspeed_kt_psx) groundspeed_kt = (moved_nm / dt) * SECONDS_PER_HOUR;
      if (moved_nm > MIN_TRACK_MOVEMENT_NM) {
        true_track_deg =
            true_bearing_deg(*_last_latitude_deg, *_last_longitude_deg, *latitude_deg, *longitude_deg);
      }
      double climb_fpm = ((*true_altitude_ft - *_last_altitude_ft) / dt) * SECONDS_PER_MINUTE;
      if (climb_fpm > -VERTICAL_SPEED_DEAD_BAND_FPM && climb_fpm < VERTICAL_SPEED_DEAD_BAND_FPM) {
        climb_fpm = 0.0;
      }
      vertical_speed_fpm = climb_fpm;
      turn_rate_deg_s = signed_heading_delta(*true_heading_deg, *_last_heading_deg) / dt;
    }
  }
  _last_latitude_deg = latitude_deg;
  _last_longitude_deg = longitude_deg;
  _last_altitude_ft = true_altitude_ft;
  _last_heading_deg = true_heading_deg;
  _last_motion_time = now;
}

}  // namespace corvanel

#pragma once

#include <optional>

#include "common/clock.h"

namespace corvanel {

// Everything known about the aircraft during one PSX connection. A fresh record holds the
// defaults below; decoding stores values as they arrive and no writer ever stores absence, so a
// field that holds a value keeps one for the life of the record.
struct AircraftState {
  std::optional<double> latitude_deg;
  std::optional<double> longitude_deg;
  std::optional<double> true_altitude_ft;
  std::optional<double> indicated_altitude_ft;
  std::optional<double> pressure_altitude_ft;
  std::optional<char> captain_baro_mode;  // 'b' or 's'
  std::optional<double> tas_kt;
  std::optional<double> true_heading_deg;  // folded into [0, 360)
  std::optional<double> pitch_deg;
  std::optional<double> bank_deg;
  std::optional<double> ias_kt;
  std::optional<double> computed_wind_direction_raw;
  std::optional<double> computed_wind_speed_raw;
  double mag_var_deg = 0.0;
  int squawk = 1200;
  std::optional<double> groundspeed_kt_psx;
  std::optional<double> altitude_agl_ft_psx;  // never negative
  double groundspeed_kt = 0.0;
  double true_track_deg = 0.0;
  double vertical_speed_fpm = 0.0;
  double turn_rate_deg_s = 0.0;
  std::optional<double> _last_latitude_deg;
  std::optional<double> _last_longitude_deg;
  std::optional<double> _last_altitude_ft;
  std::optional<double> _last_heading_deg;
  std::optional<double> _last_motion_time;

  // True once latitude, longitude, true altitude, TAS, true heading, pitch, bank and IAS all hold
  // values; once true it stays true for the life of the record.
  bool ready() const;

  // Derives ground speed (only while groundspeed_kt_psx is absent), true track, vertical speed
  // and turn rate from the current sample and the previous one, when they are more than 0.05 s
  // apart on `clock`, then makes the current sample the previous one. Does nothing, and does not
  // read the clock, while any of latitude, longitude, true altitude or true heading is absent.
  void update_motion_derivatives(const MonotonicClock& clock);
};

}  // namespace corvanel

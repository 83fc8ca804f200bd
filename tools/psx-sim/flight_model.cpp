#include "tools/psx-sim/flight_model.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace corvanel::psx_sim {

namespace {

constexpr double DEG_PER_RAD = 180.0 / std::numbers::pi;
constexpr double RAD_PER_DEG = std::numbers::pi / 180.0;
constexpr double MAX_STEP_S = 0.05;
constexpr double IAS_CHANGE_KT_PER_S = 1.0;
constexpr double METRES_PER_SECOND_PER_KT = 1852.0 / 3600.0;
constexpr double GRAVITY_M_S2 = 9.80665;
constexpr double FEET_PER_NM = 1852.0 / 0.3048;
constexpr double FEET_PER_HPA = 27.0;
constexpr double ANGLE_OF_ATTACK_DEG = 2.5;
constexpr double PARKED_PITCH_DEG = 0.4;

std::vector<Scenario> build_scenarios() {
  std::vector<Scenario> scenarios;
  // A loop over the Dutch coast: climb straight, climb through a right turn across north, level
  // off and speed up, a long left turn back across north, descend, and a right turn onto the
  // starting heading. Turns, height and speed all come back to where they began, so the loop
  // repeats; only the position moves on.
  scenarios.push_back(Scenario{
      .name = "default",
      .description = "climb, turns both ways across north, level, descent; repeats",
      .start_latitude_deg = 52.30,
      .start_longitude_deg = 4.76,
      .start_true_heading_deg = 330.0,
      .start_altitude_ft = 6000.0,
      .start_ias_kt = 250.0,
      .ground_elevation_ft = 10.0,
      .mag_var_deg = 1.5,
      .wind_from_deg_at_sea_level = 240.0,
      .wind_veer_deg_per_1000ft = 2.0,
      .wind_speed_kt_at_sea_level = 15.0,
      .wind_speed_kt_per_1000ft = 2.0,
      .qnh_hpa = 1021.0,
      .transition_altitude_ft = 7000.0,
      .transponder_text = "4721",
      .legs = {
          {40.0, 0.0, 1500.0, 250.0},
          {80.0, 1.5, 1500.0, 250.0},
          {40.0, 0.0, 0.0, 280.0},
          {120.0, -1.5, 0.0, 280.0},
          {80.0, 0.0, -1500.0, 250.0},
          {40.0, 1.5, -1500.0, 250.0},
      },
      .metar = "EHAM 121325Z 24015KT 9999 FEW025 14/09 Q1021 NOSIG"});
  // Eastbound at FL350 over the Aleutians, crossing the 180th meridian within half a minute.
  scenarios.push_back(Scenario{
      .name = "dateline",
      .description = "level at FL350, eastbound across the 180th meridian",
      .start_latitude_deg = 52.5,
      .start_longitude_deg = 179.9,
      .start_true_heading_deg = 78.0,
      .start_altitude_ft = 35000.0,
      .start_ias_kt = 270.0,
      .ground_elevation_ft = 0.0,
      .mag_var_deg = 6.0,
      .wind_from_deg_at_sea_level = 265.0,
      .wind_veer_deg_per_1000ft = 0.0,
      .wind_speed_kt_at_sea_level = 60.0,
      .wind_speed_kt_per_1000ft = 0.0,
      .qnh_hpa = 1009.0,
      .transition_altitude_ft = 18000.0,
      .transponder_text = "2000;",
      .legs = {{600.0, 0.0, 0.0, 270.0}},
      .metar = "PASY 121325Z 26030G40KT 9999 BKN015 06/04 Q1009"});
  // At a gate in Zurich, engines off: nothing moves but the wind.
  scenarios.push_back(Scenario{
      .name = "parked",
      .description = "on the ground at a gate, ground speed 0",
      .start_latitude_deg = 47.4515,
      .start_longitude_deg = 8.5603,
      .start_true_heading_deg = 184.0,
      .start_altitude_ft = 1416.0,
      .start_ias_kt = 0.0,
      .ground_elevation_ft = 1416.0,
      .mag_var_deg = 3.0,
      .wind_from_deg_at_sea_level = 250.0,
      .wind_veer_deg_per_1000ft = 0.0,
      .wind_speed_kt_at_sea_level = 8.0,
      .wind_speed_kt_per_1000ft = 0.0,
      .qnh_hpa = 1008.0,
      .transition_altitude_ft = 7000.0,
      .transponder_text = "1200;S",
      .legs = {},
      .metar = "LSZH 121325Z 25008KT CAVOK 16/07 Q1008 NOSIG"});
  return scenarios;
}

std::vector<Situation> build_situations() {
  return {
      {"LSZH", 47.4582, 8.5555, 136.0, "LSZH 121350Z 25008KT CAVOK 16/07 Q1008 NOSIG"},
      {"EGLL", 51.4700, -0.4543, 270.0, "EGLL 121350Z 23012KT 9999 SCT018 BKN030 13/10 Q1014 TEMPO 4000 -RA"},
      {"KSFO", 37.6213, -122.3790, 280.0, "KSFO 121356Z 29014KT 10SM FEW008 15/11 A2996"},
      {"RJTT", 35.5494, 139.7798, 337.0, "RJTT 121330Z 34008KT 9999 FEW030 18/09 Q1019"},
      {"EHAM", 52.3105, 4.7683, 180.0, "EHAM 121355Z 24015KT 9999 FEW025 14/09 Q1021 NOSIG"},
  };
}

// Density ratio of the standard atmosphere at `altitude_ft` (troposphere formula, held at the
// tropopause above 36089 ft, which is close enough for a simulator of plausible numbers).
double density_ratio(double altitude_ft) {
  const double h = std::clamp(altitude_ft, -2000.0, 36089.0);
  return std::pow(1.0 - 6.8756e-6 * h, 4.2559);
}

double standard_temperature_c(double altitude_ft) {
  return 15.0 - 1.98 * std::clamp(altitude_ft, -2000.0, 36089.0) / 1000.0;
}

}  // namespace

const std::vector<Scenario>& all_scenarios() {
  static const std::vector<Scenario> scenarios = build_scenarios();
  return scenarios;
}

const std::vector<Situation>& all_situations() {
  static const std::vector<Situation> situations = build_situations();
  return situations;
}

std::optional<Scenario> find_scenario(std::string_view name) {
  for (const Scenario& scenario : all_scenarios()) {
    if (scenario.name == name) return scenario;
  }
  return std::nullopt;
}

double fold_degrees(double value) {
  double folded = std::fmod(value, 360.0);
  if (folded < 0.0) folded += 360.0;
  return folded >= 360.0 ? 0.0 : folded + 0.0;
}

Position destination(double latitude_deg, double longitude_deg, double track_deg, double distance_nm) {
  const double lat1 = latitude_deg * RAD_PER_DEG;
  const double lon1 = longitude_deg * RAD_PER_DEG;
  const double bearing = track_deg * RAD_PER_DEG;
  const double angle = distance_nm / EARTH_RADIUS_NM;
  const double sin_lat2 =
      std::sin(lat1) * std::cos(angle) + std::cos(lat1) * std::sin(angle) * std::cos(bearing);
  const double lat2 = std::asin(std::clamp(sin_lat2, -1.0, 1.0));
  const double lon2 = lon1 + std::atan2(std::sin(bearing) * std::sin(angle) * std::cos(lat1),
                                        std::cos(angle) - std::sin(lat1) * sin_lat2);
  const double longitude = fold_degrees(lon2 * DEG_PER_RAD + 180.0) - 180.0;
  return Position{lat2 * DEG_PER_RAD, longitude};
}

FlightModel::FlightModel(Scenario scenario)
    : scenario_(std::move(scenario)),
      latitude_deg_(scenario_.start_latitude_deg),
      longitude_deg_(scenario_.start_longitude_deg),
      true_heading_deg_(fold_degrees(scenario_.start_true_heading_deg)),
      altitude_ft_(scenario_.start_altitude_ft),
      ias_kt_(scenario_.start_ias_kt) {}

void FlightModel::relocate(const Situation& situation) {
  latitude_deg_ = situation.latitude_deg;
  longitude_deg_ = situation.longitude_deg;
  true_heading_deg_ = fold_degrees(situation.true_heading_deg);
  altitude_ft_ = scenario_.start_altitude_ft;
  ias_kt_ = scenario_.start_ias_kt;
  leg_index_ = 0;
  time_in_leg_s_ = 0.0;
}

double FlightModel::cycle_duration_s() const {
  double total = 0.0;
  for (const Leg& leg : scenario_.legs) total += leg.duration_s;
  return total;
}

const Leg* FlightModel::current_leg() const {
  return scenario_.legs.empty() ? nullptr : &scenario_.legs[leg_index_];
}

FlightModel::Air FlightModel::air() const {
  Air result{};
  result.tas_kt = ias_kt_ / std::sqrt(density_ratio(altitude_ft_));
  const double thousands_ft = std::max(0.0, altitude_ft_) / 1000.0;
  result.wind_from_deg = fold_degrees(scenario_.wind_from_deg_at_sea_level +
                                      scenario_.wind_veer_deg_per_1000ft * thousands_ft);
  result.wind_speed_kt =
      scenario_.wind_speed_kt_at_sea_level + scenario_.wind_speed_kt_per_1000ft * thousands_ft;
  if (current_leg() == nullptr) {
    // Parked: the wind blows past a standing aircraft.
    result.groundspeed_kt = 0.0;
    result.true_track_deg = true_heading_deg_;
    return result;
  }
  // Ground vector = air vector along the heading + wind vector (blowing towards from + 180).
  const double heading = true_heading_deg_ * RAD_PER_DEG;
  const double wind_to = (result.wind_from_deg + 180.0) * RAD_PER_DEG;
  const double north = result.tas_kt * std::cos(heading) + result.wind_speed_kt * std::cos(wind_to);
  const double east = result.tas_kt * std::sin(heading) + result.wind_speed_kt * std::sin(wind_to);
  result.groundspeed_kt = std::hypot(north, east);
  result.true_track_deg =
      result.groundspeed_kt > 0.0 ? fold_degrees(std::atan2(east, north) * DEG_PER_RAD) : true_heading_deg_;
  return result;
}

void FlightModel::step(double dt_s) {
  const Leg* leg = current_leg();
  const Air now = air();
  const Position next = destination(latitude_deg_, longitude_deg_, now.true_track_deg,
                                    now.groundspeed_kt * dt_s / 3600.0);
  latitude_deg_ = next.latitude_deg;
  longitude_deg_ = next.longitude_deg;
  true_heading_deg_ = fold_degrees(true_heading_deg_ + leg->turn_rate_deg_s * dt_s);
  altitude_ft_ += leg->vertical_speed_fpm * dt_s / 60.0;
  const double ias_change = IAS_CHANGE_KT_PER_S * dt_s;
  ias_kt_ = std::clamp(leg->target_ias_kt, ias_kt_ - ias_change, ias_kt_ + ias_change);
  time_in_leg_s_ += dt_s;
}

void FlightModel::advance(double elapsed_s) {
  if (current_leg() == nullptr) return;
  double remaining = elapsed_s;
  while (remaining > 0.0) {
    const Leg& leg = *current_leg();
    const double left_in_leg = leg.duration_s - time_in_leg_s_;
    if (left_in_leg <= 1e-9) {
      leg_index_ = (leg_index_ + 1) % scenario_.legs.size();
      time_in_leg_s_ = 0.0;
      continue;
    }
    const double dt = std::min({remaining, MAX_STEP_S, left_in_leg});
    step(dt);
    remaining -= dt;
  }
}

FlightSample FlightModel::sample() const {
  const Leg* leg = current_leg();
  const Air now = air();
  const double vertical_speed_fpm = leg != nullptr ? leg->vertical_speed_fpm : 0.0;
  const double turn_rate_deg_s = leg != nullptr ? leg->turn_rate_deg_s : 0.0;
  const double tas_m_s = now.tas_kt * METRES_PER_SECOND_PER_KT;

  FlightSample sample{};
  if (leg == nullptr) {
    sample.pitch_deg = PARKED_PITCH_DEG;
    sample.bank_deg = 0.0;
  } else {
    const double flight_path_deg =
        now.tas_kt > 0.0 ? std::atan2(vertical_speed_fpm * 60.0, now.tas_kt * FEET_PER_NM) * DEG_PER_RAD : 0.0;
    sample.pitch_deg = flight_path_deg + ANGLE_OF_ATTACK_DEG;
    sample.bank_deg = std::atan(tas_m_s * turn_rate_deg_s * RAD_PER_DEG / GRAVITY_M_S2) * DEG_PER_RAD;
  }
  sample.true_heading_deg = true_heading_deg_;
  sample.true_altitude_ft = altitude_ft_;
  sample.tas_kt = now.tas_kt;
  sample.latitude_deg = latitude_deg_;
  sample.longitude_deg = longitude_deg_;
  sample.ias_kt = ias_kt_;
  sample.outside_air_temperature_c = standard_temperature_c(altitude_ft_);
  // Ram rise: v^2 / (2 cp) with cp = 1005 J/(kg K).
  sample.total_air_temperature_c = sample.outside_air_temperature_c + tas_m_s * tas_m_s / 2010.0;
  sample.wind_from_deg = now.wind_from_deg;
  sample.wind_speed_kt = now.wind_speed_kt;
  sample.mag_var_deg = scenario_.mag_var_deg;
  sample.groundspeed_kt = now.groundspeed_kt;
  sample.true_track_deg = now.true_track_deg;
  sample.vertical_speed_fpm = vertical_speed_fpm;
  sample.height_above_ground_ft = std::max(0.0, altitude_ft_ - scenario_.ground_elevation_ft);
  const double pressure_altitude_ft = altitude_ft_ - (scenario_.qnh_hpa - 1013.25) * FEET_PER_HPA;
  sample.pressure_altitude_ft = pressure_altitude_ft;
  if (altitude_ft_ >= scenario_.transition_altitude_ft) {
    sample.baro_mode = 's';
    sample.indicated_altitude_ft = pressure_altitude_ft;
  } else {
    sample.baro_mode = 'b';
    sample.indicated_altitude_ft = altitude_ft_;
  }
  sample.transponder_text = scenario_.transponder_text;
  return sample;
}

}  // namespace corvanel::psx_sim

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// Radius of the sphere on which psx-sim flies, in nautical miles. It is the radius the bridge
// uses for its own distances, so that ground speed derived from positions matches the reported one.
inline constexpr double EARTH_RADIUS_NM = 3440.065;

// One part of a scenario's script: for `duration_s` seconds the aircraft turns at
// `turn_rate_deg_s` (positive to the right), climbs at `vertical_speed_fpm` (negative descends)
// and lets its indicated airspeed approach `target_ias_kt` at no more than 1 kt per second.
struct Leg {
  double duration_s;
  double turn_rate_deg_s;
  double vertical_speed_fpm;
  double target_ias_kt;
};

// A named flight that psx-sim can fly. The legs run in order and start again after the last,
// forever; a scenario without legs keeps the aircraft where it starts (parked on the ground).
struct Scenario {
  std::string name;
  std::string description;  // one line for --help
  double start_latitude_deg;
  double start_longitude_deg;
  double start_true_heading_deg;
  double start_altitude_ft;
  double start_ias_kt;
  double ground_elevation_ft;
  double mag_var_deg;             // positive east
  double wind_from_deg_at_sea_level;
  double wind_veer_deg_per_1000ft;  // the wind direction turns right with height by this much
  double wind_speed_kt_at_sea_level;
  double wind_speed_kt_per_1000ft;
  double qnh_hpa;
  double transition_altitude_ft;  // standard pressure setting ("s") at and above this altitude
  std::string transponder_text;   // the transponder display as sent in Qs118
  std::vector<Leg> legs;
  std::string metar;              // the weather report of the nearest airport, as PSX sends it
};

// A place a situation load can put the aircraft: near an airport, with its weather report.
struct Situation {
  std::string airport;  // ICAO code
  double latitude_deg;
  double longitude_deg;
  double true_heading_deg;
  std::string metar;
};

// The situations psx-sim loads in turn, each at another airport. Built once, lives for the process.
const std::vector<Situation>& all_situations();

// Everything psx-sim reports about the aircraft at one moment, in plain units.
struct FlightSample {
  double pitch_deg;
  double bank_deg;               // positive with the right wing down
  double true_heading_deg;       // in [0, 360)
  double true_altitude_ft;
  double tas_kt;
  double latitude_deg;
  double longitude_deg;          // in [-180, 180)
  double ias_kt;
  double outside_air_temperature_c;
  double total_air_temperature_c;
  double wind_from_deg;          // in [0, 360)
  double wind_speed_kt;
  double mag_var_deg;
  double groundspeed_kt;
  double true_track_deg;         // in [0, 360)
  double vertical_speed_fpm;
  double height_above_ground_ft;  // never negative
  char baro_mode;                 // 'b' (local setting) or 's' (standard)
  double indicated_altitude_ft;
  double pressure_altitude_ft;
  std::string transponder_text;
};

// The scenarios psx-sim knows, "default" first. The list is built once and lives for the process.
const std::vector<Scenario>& all_scenarios();

// The scenario called `name` (exact match), or nothing when there is none.
std::optional<Scenario> find_scenario(std::string_view name);

// Folds `value` into [0, 360).
double fold_degrees(double value);

// A point on the sphere, in degrees.
struct Position {
  double latitude_deg;
  double longitude_deg;
};

// The position reached from (`latitude_deg`, `longitude_deg`) after `distance_nm` along the great
// circle that starts on `track_deg` (true), on the sphere of EARTH_RADIUS_NM. The longitude is
// folded into [-180, 180). Requires |latitude_deg| < 90.
Position destination(double latitude_deg, double longitude_deg, double track_deg, double distance_nm);

// A scenario being flown. Time passes only through advance(), so the model is deterministic:
// the same sequence of advance() calls always gives the same samples.
class FlightModel {
 public:
  // Starts `scenario` at the beginning of its first leg.
  explicit FlightModel(Scenario scenario);

  // Lets `elapsed_s` seconds pass (negative or zero does nothing). Long intervals are flown in
  // small steps, so the result does not depend on how the time is divided between calls beyond
  // rounding. The position moves along the true track at the ground speed of sample().
  void advance(double elapsed_s);

  // What the aircraft reports now.
  FlightSample sample() const;

  // Jumps to `situation`: the aircraft stands at its position and heading, with the scenario's
  // starting altitude and airspeed, at the beginning of the first leg.
  void relocate(const Situation& situation);

  // Seconds of one pass through the scenario's legs (0 without legs).
  double cycle_duration_s() const;

 private:
  struct Air {
    double tas_kt;
    double wind_from_deg;
    double wind_speed_kt;
    double groundspeed_kt;
    double true_track_deg;
  };
  Air air() const;
  const Leg* current_leg() const;
  void step(double dt_s);

  Scenario scenario_;
  std::size_t leg_index_ = 0;
  double time_in_leg_s_ = 0.0;
  double latitude_deg_;
  double longitude_deg_;
  double true_heading_deg_;
  double altitude_ft_;
  double ias_kt_;
};

}  // namespace corvanel::psx_sim

#include "tools/psx-sim/psx_lines.h"

#include <cmath>
#include <numbers>
#include <string>

#include <fmt/format.h>

namespace corvanel::psx_sim {

namespace {

constexpr double RAD_PER_DEG = std::numbers::pi / 180.0;

// The nearest whole number, halves away from zero, as decimal text ("-0" never appears).
std::string whole(double value) {
  const long long rounded = std::llround(value);
  return std::to_string(rounded);
}

// `value` in fixed notation with `decimals` digits after the point ({fmt}: locale independent).
std::string fixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// A heading in degrees as radians in (-pi, pi], the way PSX writes it.
double heading_radians(double degrees) {
  const double folded = fold_degrees(degrees);
  return (folded > 180.0 ? folded - 360.0 : folded) * RAD_PER_DEG;
}

}  // namespace

std::string qs121_line(const FlightSample& sample) {
  std::string line = "Qs121=";
  line += whole(sample.pitch_deg * RAD_PER_DEG * 100000.0);
  line += ';';
  line += whole(sample.bank_deg * RAD_PER_DEG * 100000.0);
  line += ';';
  line += fixed(heading_radians(sample.true_heading_deg), 10);
  line += ';';
  line += whole(sample.true_altitude_ft * 1000.0);
  line += ';';
  line += whole(sample.tas_kt * 1000.0);
  line += ';';
  line += fixed(sample.latitude_deg * RAD_PER_DEG, 12);
  line += ';';
  line += fixed(sample.longitude_deg * RAD_PER_DEG, 12);
  return line;
}

std::string qs483_line(const FlightSample& sample) {
  std::string line = "Qs483=";
  line += whole(sample.ias_kt * 10.0);
  line += ';';
  line += whole(sample.outside_air_temperature_c);
  line += ';';
  line += whole(sample.total_air_temperature_c);
  line += ';';
  line += whole(fold_degrees(std::round(sample.wind_from_deg)));
  line += ';';
  line += whole(sample.wind_speed_kt);
  line += ';';
  line += whole(sample.mag_var_deg * 10.0);
  return line;
}

std::string qi271_line(const FlightSample& sample) { return "Qi271=" + whole(sample.groundspeed_kt); }

std::string qi219_line(const FlightSample& sample) {
  return "Qi219=" + whole(sample.height_above_ground_ft);
}

std::string qs562_line(const FlightSample& sample) {
  std::string line = "Qs562=";
  line += sample.baro_mode;
  line += whole(sample.indicated_altitude_ft);
  line += ';';
  line += whole(sample.pressure_altitude_ft);
  return line;
}

std::string qs118_line(const FlightSample& sample) { return "Qs118=" + sample.transponder_text; }

}  // namespace corvanel::psx_sim

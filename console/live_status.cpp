#include "console/live_status.h"

#include <cmath>
#include <cstdio>

#include "common/decimal_text.h"
#include "flight/geodesy.h"

namespace corvanel {
namespace {

constexpr std::string_view DEGREE_SIGN = "°";
constexpr std::string_view ABSENT_WIND_TEXT = "--";
constexpr std::string_view NOT_A_NUMBER_TEXT = "--";

// Values decoded from PSX are finite; should one ever not be, the lines show a placeholder
// rather than a misleading number.
std::string coordinate_text(double value) {
  if (!std::isfinite(value)) return std::string(NOT_A_NUMBER_TEXT);
  std::string text = fixed_decimal_text(value, 6);
  return text.front() == '-' ? text : " " + text;
}

std::string whole_text(double value) {
  return std::isfinite(value) ? whole_number_text(value) : std::string(NOT_A_NUMBER_TEXT);
}

std::string one_decimal_text(double value) {
  return std::isfinite(value) ? format_max_1_decimal(value) : std::string(NOT_A_NUMBER_TEXT);
}

std::string wind_text(const std::optional<double>& value) {
  return value ? one_decimal_text(*value) : std::string(ABSENT_WIND_TEXT);
}

std::string squawk_text(int squawk) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%04d", squawk);
  return digits;
}

}  // namespace

std::string format_max_1_decimal(double value) {
  std::string text = fixed_decimal_text(value, 1);
  if (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::array<std::string, 3> build_live_status(const AircraftState& state) {
  const double magnetic_heading = normalize_degrees(*state.true_heading_deg - state.mag_var_deg);
  const double magnetic_track = normalize_degrees(state.true_track_deg - state.mag_var_deg);
  const std::string degree(DEGREE_SIGN);
  return {
      "LAT " + coordinate_text(*state.latitude_deg) + "   LON " +
          coordinate_text(*state.longitude_deg) + "   ALT " + whole_text(*state.true_altitude_ft) +
          " ft   HDG " + whole_text(magnetic_heading) + "   GS " + whole_text(state.groundspeed_kt),
      "THDG " + whole_text(*state.true_heading_deg) + "   GPSTRK " +
          whole_text(state.true_track_deg) + "   MTRK " + whole_text(magnetic_track) + "   BNK " +
          one_decimal_text(*state.bank_deg) + degree + "   PITCH " +
          one_decimal_text(*state.pitch_deg) + degree,
      "WIND " + wind_text(state.computed_wind_direction_raw) + "/" +
          wind_text(state.computed_wind_speed_raw) + "   MAG VAR " +
          one_decimal_text(state.mag_var_deg) + degree + "   IAS " + whole_text(*state.ias_kt) +
          "   TAS " + whole_text(*state.tas_kt) + "   SQWK " + squawk_text(state.squawk),
  };
}

std::string utc_time_label(const UtcClock& clock) {
  const int of_day = utc_seconds_since_midnight(clock);
  char label[40];  // room for any int, although the fields stay two digits wide
  std::snprintf(label, sizeof label, "%02d:%02d:%02dz", of_day / 3600, of_day / 60 % 60, of_day % 60);
  return label;
}

}  // namespace corvanel

#include "tools/psx-sim/psx_lines.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include <fast_float/fast_float.h>

#include "psx/packet_decoder.h"
#include "tools/psx-sim/wire_faults.h"

namespace corvanel::psx_sim {
namespace {

constexpr double DEG = 180.0 / std::numbers::pi;

FlightSample example_sample() {
  FlightSample sample{};
  sample.pitch_deg = 0.05 * DEG;
  sample.bank_deg = -0.12 * DEG;
  sample.true_heading_deg = 270.0;
  sample.true_altitude_ft = 35000.0;
  sample.tas_kt = 480.0;
  sample.latitude_deg = 50.0;
  sample.longitude_deg = 8.0;
  sample.ias_kt = 140.5;
  sample.outside_air_temperature_c = 15.2;
  sample.total_air_temperature_c = -2.4;
  sample.wind_from_deg = 270.4;
  sample.wind_speed_kt = 25.3;
  sample.mag_var_deg = -3.5;
  sample.groundspeed_kt = 452.4;
  sample.true_track_deg = 268.0;
  sample.vertical_speed_fpm = -1500.0;
  sample.height_above_ground_ft = 1200.2;
  sample.baro_mode = 'b';
  sample.indicated_altitude_ft = 35010.0;
  sample.pressure_altitude_ft = 35000.0;
  sample.transponder_text = "4721";
  return sample;
}

TEST(PsxLinesTest, WritesEachVariableAsPsxDoes) {
  const FlightSample sample = example_sample();
  EXPECT_EQ(qs121_line(sample), "Qs121=5000;-12000;-1.5707963268;35000000;480000;0.872664625997;0.139626340160");
  EXPECT_EQ(qs483_line(sample), "Qs483=1405;15;-2;270;25;-35");
  EXPECT_EQ(qi271_line(sample), "Qi271=452");
  EXPECT_EQ(qi219_line(sample), "Qi219=1200");
  EXPECT_EQ(qs562_line(sample), "Qs562=b35010;35000");
  EXPECT_EQ(qs118_line(sample), "Qs118=4721");
}

TEST(PsxLinesTest, EdgeValues) {
  FlightSample sample = example_sample();
  sample.wind_from_deg = 359.6;  // rounds to 360, written as 0
  sample.baro_mode = 's';
  sample.indicated_altitude_ft = 34999.6;
  sample.transponder_text = "2000;";
  sample.pitch_deg = -0.000001;  // rounds to zero, written without a sign
  EXPECT_EQ(qs483_line(sample), "Qs483=1405;15;-2;0;25;-35");
  EXPECT_EQ(qs562_line(sample), "Qs562=s35000;35000");
  EXPECT_EQ(qs118_line(sample), "Qs118=2000;");
  EXPECT_TRUE(qs121_line(sample).starts_with("Qs121=0;"));
}

// Splits "NAME=a;b;c" into its fields and reads them with fast_float, as the bridge does.
std::vector<double> numeric_fields(const std::string& line, const std::string& name) {
  EXPECT_TRUE(line.starts_with(name + "=")) << line;
  std::vector<double> values;
  std::size_t start = name.size() + 1;
  for (;;) {
    const std::size_t end = line.find(';', start);
    const std::string field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    double value = NAN;
    const auto [stop, error] = fast_float::from_chars(field.data(), field.data() + field.size(), value);
    EXPECT_TRUE(!field.empty() && error == std::errc() && stop == field.data() + field.size())
        << "field \"" << field << "\" of " << line;
    values.push_back(value);
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

// Every line read back the way the bridge reads it gives the sample's values within the
// resolution of its encoding.
TEST(PsxLinesTest, LinesDecodeBackToTheSample) {
  struct Case {
    double heading_deg, latitude_deg, longitude_deg, pitch_deg, bank_deg;
  };
  for (const Case& c : {Case{0.0, 0.0, 0.0, 0.0, 0.0}, Case{0.004, 52.3, 4.76, 3.1, 22.5},
                        Case{179.999, -33.9, 151.2, -2.0, -25.0}, Case{180.0, 89.0, -180.0, 10.0, 0.1},
                        Case{180.001, -89.0, 179.999999, 0.0, -0.1}, Case{359.9999, 12.3456789, -0.0001, 1.0, 1.0}}) {
    FlightSample sample = example_sample();
    sample.true_heading_deg = c.heading_deg;
    sample.latitude_deg = c.latitude_deg;
    sample.longitude_deg = c.longitude_deg;
    sample.pitch_deg = c.pitch_deg;
    sample.bank_deg = c.bank_deg;
    const std::vector<double> f = numeric_fields(qs121_line(sample), "Qs121");
    ASSERT_EQ(f.size(), 7u);
    EXPECT_NEAR(f[0] / 100000.0 * DEG, c.pitch_deg, 1e-3);
    EXPECT_NEAR(f[1] / 100000.0 * DEG, c.bank_deg, 1e-3);
    const double heading = std::fmod(f[2] * DEG + 360.0, 360.0);
    EXPECT_NEAR(std::min(std::fabs(heading - c.heading_deg), 360.0 - std::fabs(heading - c.heading_deg)), 0.0, 1e-7);
    EXPECT_GT(f[2], -std::numbers::pi);
    EXPECT_LE(f[2], std::numbers::pi + 1e-10);
    EXPECT_NEAR(f[3] / 1000.0, sample.true_altitude_ft, 1e-3);
    EXPECT_NEAR(f[4] / 1000.0, sample.tas_kt, 1e-3);
    EXPECT_NEAR(f[5] * DEG, c.latitude_deg, 1e-9);
    EXPECT_NEAR(f[6] * DEG, c.longitude_deg, 1e-9);
  }
  const FlightSample sample = example_sample();
  const std::vector<double> q483 = numeric_fields(qs483_line(sample), "Qs483");
  ASSERT_EQ(q483.size(), 6u);
  EXPECT_NEAR(q483[0] / 10.0, sample.ias_kt, 0.05);
  EXPECT_NEAR(q483[3], sample.wind_from_deg, 0.5);
  EXPECT_NEAR(q483[4], sample.wind_speed_kt, 0.5);
  EXPECT_NEAR(q483[5] / 10.0, sample.mag_var_deg, 0.05);
  EXPECT_NEAR(numeric_fields(qi271_line(sample), "Qi271").at(0), sample.groundspeed_kt, 0.5);
  EXPECT_NEAR(numeric_fields(qi219_line(sample), "Qi219").at(0), sample.height_above_ground_ft, 0.5);
}

// The bridge's own decoder takes every line and stores the sample's values.
TEST(PsxLinesTest, TheBridgeDecoderReadsEveryLine) {
  const FlightSample sample = example_sample();
  const MonotonicClock clock = [] { return 0.0; };
  AircraftState state;
  for (const std::string& line : {qs121_line(sample), qs483_line(sample), qi271_line(sample), qi219_line(sample),
                                  qs562_line(sample), qs118_line(sample)}) {
    EXPECT_TRUE(apply_psx_packet(state, line, clock)) << line;
  }
  EXPECT_NEAR(state.pitch_deg.value_or(0.0), sample.pitch_deg, 1e-3);
  EXPECT_NEAR(state.bank_deg.value_or(0.0), sample.bank_deg, 1e-3);
  EXPECT_NEAR(state.true_heading_deg.value_or(0.0), sample.true_heading_deg, 1e-7);
  EXPECT_EQ(state.true_altitude_ft, sample.true_altitude_ft);
  EXPECT_EQ(state.tas_kt, sample.tas_kt);
  EXPECT_NEAR(state.latitude_deg.value_or(0.0), sample.latitude_deg, 1e-9);
  EXPECT_NEAR(state.longitude_deg.value_or(0.0), sample.longitude_deg, 1e-9);
  EXPECT_EQ(state.ias_kt, 140.5);
  EXPECT_EQ(state.computed_wind_direction_raw, 270.0);
  EXPECT_EQ(state.computed_wind_speed_raw, 25.0);
  EXPECT_EQ(state.mag_var_deg, -3.5);
  EXPECT_EQ(state.groundspeed_kt_psx, 452.0);
  EXPECT_EQ(state.altitude_agl_ft_psx, 1200.0);
  EXPECT_EQ(state.captain_baro_mode, 'b');
  EXPECT_EQ(state.indicated_altitude_ft, 35010.0);
  EXPECT_EQ(state.pressure_altitude_ft, 35000.0);
  EXPECT_EQ(state.squawk, 4721);
  // A placeholder in a position field makes the bridge drop the whole Qs121 line.
  EXPECT_FALSE(apply_psx_packet(state, with_placeholder(qs121_line(sample), 5), clock));
}

TEST(PsxLinesTest, IgnoresTheProcessLocale) {
  // Under a locale with a decimal comma, numbers must still use a point.
  const FlightSample sample = example_sample();
  const std::string expected = qs121_line(sample);
  const char* decimal_comma_locale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
    if (std::setlocale(LC_ALL, name) != nullptr &&
        std::string_view(std::localeconv()->decimal_point) == ",") {
      decimal_comma_locale = name;
      break;
    }
  }
  if (decimal_comma_locale == nullptr) {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no locale with a decimal comma is installed (scripts/install-deps test "
                    "generates de_DE.UTF-8)";
  }
  const std::string under_comma_locale = qs121_line(sample);
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(under_comma_locale, expected) << decimal_comma_locale;
}

}  // namespace
}  // namespace corvanel::psx_sim

#include "console/live_status.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

AircraftState worked_example_state() {
  AircraftState state;
  state.latitude_deg = 52.3125;
  state.longitude_deg = -20.0475;
  state.true_altitude_ft = 36998.6;
  state.true_heading_deg = 268.4;
  state.mag_var_deg = -9.5;
  state.groundspeed_kt = 452.5;
  state.true_track_deg = 266.8;
  state.bank_deg = -1.03;
  state.pitch_deg = 2.46;
  state.computed_wind_direction_raw = 285;
  state.computed_wind_speed_raw = 62;
  state.ias_kt = 261.7;
  state.tas_kt = 471.2;
  state.squawk = 457;
  return state;
}

TEST(LiveStatus, WorkedExample) {
  const auto lines = build_live_status(worked_example_state());
  EXPECT_EQ(lines[0], "LAT  52.312500   LON -20.047500   ALT 36999 ft   HDG 278   GS 452");
  EXPECT_EQ(lines[1], "THDG 268   GPSTRK 267   MTRK 276   BNK -1°   PITCH 2.5°");
  EXPECT_EQ(lines[2], "WIND 285/62   MAG VAR -9.5°   IAS 262   TAS 471   SQWK 0457");
}

TEST(FormatMax1Decimal, RoundsExactlyAndDropsTrailingZero) {
  struct Case { double value; const char* text; };
  for (const Case c : {Case{12.0, "12"}, {12.04, "12"}, {10.0, "10"}, {2.46, "2.5"}, {0.25, "0.2"},
                       {-9.5, "-9.5"}, {-3.0, "-3"}, {0.0, "0"}, {-0.04, "-0"}, {-0.05, "-0.1"},
                       {359.95, "359.9"}, {0.35, "0.3"}}) {
    EXPECT_EQ(format_max_1_decimal(c.value), c.text) << c.value;
  }
}

TEST(LiveStatus, FieldTextsAtTheirEdges) {
  struct Case {
    const char* what;
    void (*change)(AircraftState&);
    int line;
    const char* expected_piece;
  };
  const Case cases[] = {
      {"both winds absent", [](AircraftState& s) { s.computed_wind_direction_raw.reset(); s.computed_wind_speed_raw.reset(); }, 2, "WIND --/--   "},
      {"speed absent", [](AircraftState& s) { s.computed_wind_speed_raw.reset(); }, 2, "WIND 285/--   "},
      {"direction absent", [](AircraftState& s) { s.computed_wind_direction_raw.reset(); }, 2, "WIND --/62   "},
      {"wind direction below the half", [](AircraftState& s) { s.computed_wind_direction_raw = 359.95; }, 2, "WIND 359.9/62"},
      {"no variation", [](AircraftState& s) { s.mag_var_deg = 0.0; }, 2, "MAG VAR 0°"},
      {"track at start, west variation", [](AircraftState& s) { s.true_track_deg = 0.0; }, 1, "GPSTRK 0   MTRK 10   "},
      {"track at start, east variation", [](AircraftState& s) { s.true_track_deg = 0.0; s.mag_var_deg = 1.2; }, 1, "MTRK 359   "},
      {"heading 359.5", [](AircraftState& s) { s.true_heading_deg = 359.5; s.mag_var_deg = 0; }, 0, "HDG 360   "},
      {"heading 359.4", [](AircraftState& s) { s.true_heading_deg = 359.4; s.mag_var_deg = 0; }, 0, "HDG 359   "},
      {"heading 0.5", [](AircraftState& s) { s.true_heading_deg = 0.5; s.mag_var_deg = 0; }, 0, "HDG 0   "},
      {"heading 1.5", [](AircraftState& s) { s.true_heading_deg = 1.5; s.mag_var_deg = 0; }, 0, "HDG 2   "},
      {"altitude -12.5", [](AircraftState& s) { s.true_altitude_ft = -12.5; }, 0, "ALT -12 ft"},
      {"altitude -0.4", [](AircraftState& s) { s.true_altitude_ft = -0.4; }, 0, "ALT 0 ft"},
      {"bank -0.04", [](AircraftState& s) { s.bank_deg = -0.04; }, 1, "BNK -0°"},
      {"bank 0.04", [](AircraftState& s) { s.bank_deg = 0.04; }, 1, "BNK 0°"},
      {"bank -0.05", [](AircraftState& s) { s.bank_deg = -0.05; }, 1, "BNK -0.1°"},
      {"latitude tiny negative", [](AircraftState& s) { s.latitude_deg = -0.0000004; }, 0, "LAT -0.000000   "},
      {"latitude zero", [](AircraftState& s) { s.latitude_deg = 0.0; }, 0, "LAT  0.000000   "},
      {"longitude -180", [](AircraftState& s) { s.longitude_deg = -180.0; }, 0, "LON -180.000000   "},
      {"squawk 7", [](AircraftState& s) { s.squawk = 7; }, 2, "SQWK 0007"},
      {"default squawk", [](AircraftState& s) { s.squawk = 1200; }, 2, "SQWK 1200"},
  };
  for (const Case& c : cases) {
    AircraftState state = worked_example_state();
    c.change(state);
    const auto lines = build_live_status(state);
    EXPECT_NE(lines[c.line].find(c.expected_piece), std::string::npos)
        << c.what << ": " << lines[c.line];
  }
}

TEST(UtcTimeLabel, TwoDigitFieldsAndZulu) {
  struct Case { std::int64_t epoch; const char* label; };
  for (const Case c : {Case{0, "00:00:00z"}, {9 * 3600 + 5 * 60 + 3, "09:05:03z"},
                       {1'800'000'000 + 0, "08:00:00z"}, {86399, "23:59:59z"}}) {
    EXPECT_EQ(utc_time_label([&] { return c.epoch; }), c.label) << c.epoch;
  }
}

}  // namespace
}  // namespace corvanel

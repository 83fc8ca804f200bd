#include "psx/packet_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace corvanel {
namespace {

using Entries = std::vector<std::optional<double>>;

auto all_fields(const AircraftState& s) {
  return std::tie(s.latitude_deg, s.longitude_deg, s.true_altitude_ft, s.indicated_altitude_ft,
                  s.pressure_altitude_ft, s.captain_baro_mode, s.tas_kt, s.true_heading_deg,
                  s.pitch_deg, s.bank_deg, s.ias_kt, s.computed_wind_direction_raw,
                  s.computed_wind_speed_raw, s.mag_var_deg, s.squawk, s.groundspeed_kt_psx,
                  s.altitude_agl_ft_psx, s.groundspeed_kt, s.true_track_deg, s.vertical_speed_fpm,
                  s.turn_rate_deg_s, s._last_latitude_deg, s._last_longitude_deg,
                  s._last_altitude_ft, s._last_heading_deg, s._last_motion_time);
}

// A record in which every field holds a value that no test line produces, so that any store
// shows.
AircraftState populated_state() {
  AircraftState s;
  s.latitude_deg = 1.5;
  s.longitude_deg = 2.5;
  s.true_altitude_ft = 3.5;
  s.indicated_altitude_ft = 4.5;
  s.pressure_altitude_ft = 5.5;
  s.captain_baro_mode = 's';
  s.tas_kt = 6.5;
  s.true_heading_deg = 7.5;
  s.pitch_deg = 8.5;
  s.bank_deg = 9.5;
  s.ias_kt = 10.5;
  s.computed_wind_direction_raw = 11.5;
  s.computed_wind_speed_raw = 12.5;
  s.mag_var_deg = 13.5;
  s.squawk = 4321;
  s.groundspeed_kt_psx = 14.5;
  s.altitude_agl_ft_psx = 15.5;
  s.groundspeed_kt = 16.5;
  s.true_track_deg = 17.5;
  s.vertical_speed_fpm = 18.5;
  s.turn_rate_deg_s = 19.5;
  s._last_latitude_deg = 20.5;
  s._last_longitude_deg = 21.5;
  s._last_altitude_ft = 22.5;
  s._last_heading_deg = 23.5;
  s._last_motion_time = 24.5;
  return s;
}

const std::string WORKED_QS121 =
    "Qs121=5000;-12000;-1.5707963267948966;35000000;480000;0.8726646259971648;"
    "0.13962634015954636";

TEST(ParseNumberTextTest, AcceptsTheNumberGrammar) {
  struct Case {
    std::string text;
    double value;
  };
  const Case cases[] = {
      {"0", 0.0},
      {"42", 42.0},
      {"+42", 42.0},
      {"-42", -42.0},
      {"007", 7.0},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"-.5", -0.5},
      {"0.1", 0.1},
      {"1e3", 1000.0},
      {"1E3", 1000.0},
      {"2.5e+3", 2500.0},
      {"25e-1", 2.5},
      {" \t\n\v\f\r-12.25\r\n", -12.25},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"1e-400", 0.0},  // underflow gives the nearest double
      {std::string(100, '0') + "42", 42.0},
      {"0." + std::string(80, '0') + "1e81", 1.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number_text(c.text), c.value) << c.text;
  }
  EXPECT_TRUE(std::signbit(*parse_number_text("-0")));
}

TEST(ParseNumberTextTest, RejectsEverythingElse) {
  const char* const texts[] = {
      "",     " ",     "+",     "-",     ".",      "-.",  "e5",  ".e5",  "1e",
      "1e+",  "1e-",   "1e5.5", "1.2.3", "1 2",    "1,5", "#",   "####", "12#",
      "--1",  "+-1",   "1-",    "1+",    "inf",    "-inf", "nan", "NaN", "infinity",
      "0x1A", "0x1p3", "1_000", "1e309", "-1e309", "1f",
      "1\x1f", "\x1c" "1",  // control characters are not white space
      "\xC2\xA0" "1",       // NO-BREAK SPACE
      "\xD9\xA1",           // ARABIC-INDIC DIGIT ONE
  };
  for (const char* text : texts) {
    EXPECT_EQ(parse_number_text(text), std::nullopt) << text;
  }
}

// Texts at the edges of what a conversion routine must get right: far more digits than any
// shortcut reads, exponents beyond every range, signs on zero.
TEST(ParseNumberTextTest, ReadsLongAndExtremeTextsExactly) {
  const std::string half_way_above_one = "1.00000000000000011102230246251565404236316680908203125";
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"+.5", 0.5},
      {"+0", 0.0},
      {half_way_above_one, 1.0},  // exactly between 1 and the next double: ties to even
      {half_way_above_one + std::string(800, '0') + "1", 1.0000000000000002},  // a last digit decides
      {half_way_above_one + std::string(800, '0'), 1.0},
      {"0." + std::string(400, '0') + "1e400", 0.1},
      {"1" + std::string(308, '0'), 1e308},
      {"1" + std::string(309, '0'), std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"1e-99999999999999999999", 0.0},
      {"0e99999999999999999999", 0.0},
      {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above half the least double
      {"2.4703282292062327e-324", 0.0},                      // just below it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_number_text(c.text), c.value) << c.text.substr(0, 60);
  }
  for (const char* text : {"-0.0", "-1e-400", "-0e5", "-" "2.4703282292062327e-324"}) {
    const std::optional<double> zero = parse_number_text(text);
    ASSERT_TRUE(zero) << text;
    EXPECT_TRUE(*zero == 0.0 && std::signbit(*zero)) << text;
  }
}

TEST(ParseFloatListTest, GivesOneEntryPerField) {
  struct Case {
    std::string raw;
    Entries entries;
  };
  const Case cases[] = {
      {"1;2;3", {1.0, 2.0, 3.0}},
      {"", {std::nullopt}},
      {" \t ", {std::nullopt}},
      {";", {std::nullopt, std::nullopt}},
      {"1;", {1.0, std::nullopt}},
      {" 1 ; ;####; x ;1e1 ;#1; 2 \r", {1.0, std::nullopt, std::nullopt, std::nullopt, 10.0,
                                          std::nullopt, 2.0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_float_list(c.raw), c.entries) << c.raw;
  }
}

TEST(ApplyPsxPacketTest, WorkedPositionLine) {
  int clock_reads = 0;
  const MonotonicClock clock = [&] {
    ++clock_reads;
    return 100.0;
  };
  AircraftState state;
  EXPECT_TRUE(apply_psx_packet(state, WORKED_QS121, clock));
  EXPECT_EQ(std::round(*state.pitch_deg * 1e4) / 1e4, 2.8648);
  EXPECT_EQ(std::round(*state.bank_deg * 1e4) / 1e4, -6.8755);
  EXPECT_DOUBLE_EQ(*state.true_heading_deg, 270.0);
  EXPECT_EQ(state.true_altitude_ft, 35000.0);
  EXPECT_EQ(state.tas_kt, 480.0);
  EXPECT_DOUBLE_EQ(*state.latitude_deg, 50.0);
  EXPECT_DOUBLE_EQ(*state.longitude_deg, 8.0);
  // Motion derivation ran once, after all seven values were stored.
  EXPECT_EQ(clock_reads, 1);
  EXPECT_EQ(state._last_motion_time, 100.0);
  EXPECT_EQ(state._last_latitude_deg, state.latitude_deg);
  EXPECT_EQ(state._last_longitude_deg, state.longitude_deg);
  EXPECT_EQ(state._last_altitude_ft, state.true_altitude_ft);
  EXPECT_EQ(state._last_heading_deg, state.true_heading_deg);
}

TEST(ApplyPsxPacketTest, PositionLineVariantsGiveTheSameSample) {
  const MonotonicClock clock = [] { return 100.0; };
  AircraftState expected;
  ASSERT_TRUE(apply_psx_packet(expected, WORKED_QS121, clock));
  const std::string lines[] = {
      WORKED_QS121 + ";",
      WORKED_QS121 + ";7",
      WORKED_QS121 + ";#;x;",
      " \t" + WORKED_QS121 + " \r\n",
      "Qs121= 5000 ;-12000 ;-1.5707963267948966;35000000;480000;0.8726646259971648;"
      "0.13962634015954636",
  };
  for (const std::string& line : lines) {
    AircraftState state;
    EXPECT_TRUE(apply_psx_packet(state, line, clock)) << line;
    EXPECT_EQ(all_fields(state), all_fields(expected)) << line;
  }
}

TEST(ApplyPsxPacketTest, UnusablePositionLineChangesNothing) {
  const std::vector<std::string> fields = {"5000", "-12000", "-1.5707963267948966", "35000000",
                                           "480000", "0.8726646259971648", "0.13962634015954636"};
  auto join = [](const std::vector<std::string>& parts) {
    std::string line = "Qs121=";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      line += (i == 0 ? "" : ";") + parts[i];
    }
    return line;
  };
  std::vector<std::string> lines = {join({fields.begin(), fields.end() - 1})};  // six fields
  for (std::size_t position = 0; position < fields.size(); ++position) {
    for (const char* bad : {"#", "####", "", "x", "1,5"}) {
      std::vector<std::string> changed = fields;
      changed[position] = bad;
      lines.push_back(join(changed));
    }
  }
  for (const std::size_t position : {2, 5, 6}) {  // radians that overflow as degrees
    std::vector<std::string> changed = fields;
    changed[position] = "1.7e308";
    lines.push_back(join(changed));
  }
  int clock_reads = 0;
  const MonotonicClock clock = [&] {
    ++clock_reads;
    return 100.0;
  };
  for (const std::string& line : lines) {
    AircraftState state = populated_state();
    EXPECT_FALSE(apply_psx_packet(state, line, clock)) << line;
    EXPECT_EQ(all_fields(state), all_fields(populated_state())) << line;
  }
  EXPECT_EQ(clock_reads, 0);
}

TEST(ApplyPsxPacketTest, OtherLines) {
  struct Case {
    std::string line;
    bool applied;
    std::function<void(AircraftState&)> change;  // what the line stores, on a populated record
  };
  const auto nothing = [](AircraftState&) {};
  const Case cases[] = {
      {"", false, nothing},
      {" \t\r\n", false, nothing},
      {"qs121=1;2;3;4;5;6;7", false, nothing},
      {"QS483=1405", false, nothing},
      {"Qs1210=1", false, nothing},
      {"Qs12=1", false, nothing},
      {"Qi123=45", false, nothing},
      {"Qs483", false, nothing},
      {"x Qi271=452", false, nothing},

      {"Qs483=1405;15;-2;270;25;-35", true,
       [](AircraftState& s) {
         s.ias_kt = 140.5;
         s.computed_wind_direction_raw = 270.0;
         s.computed_wind_speed_raw = 25.0;
         s.mag_var_deg = -3.5;
       }},
      {"Qs483=####;15;-2;270", true,
       [](AircraftState& s) { s.computed_wind_direction_raw = 270.0; }},
      {"Qs483=1405", true, [](AircraftState& s) { s.ias_kt = 140.5; }},
      {"Qs483=#;;;;;-35;9", true, [](AircraftState& s) { s.mag_var_deg = -3.5; }},
      {"Qs483=", false, nothing},
      {"Qs483=####;15;-2", false, nothing},
      {"Qs483=#;1;2;#;#;#;7", false, nothing},

      {"Qi271=452", true,
       [](AircraftState& s) {
         s.groundspeed_kt_psx = 452.0;
         s.groundspeed_kt = 452.0;
       }},
      {"Qi271=", false, nothing},
      {"Qi271=45x", false, nothing},

      {"Qi219=-12", true, [](AircraftState& s) { s.altitude_agl_ft_psx = 0.0; }},
      {"Qi219=1200", true, [](AircraftState& s) { s.altitude_agl_ft_psx = 1200.0; }},
      {"Qi219=###", false, nothing},

      {"Qs562=b35010;35000", true,
       [](AircraftState& s) {
         s.captain_baro_mode = 'b';
         s.indicated_altitude_ft = 35010.0;
         s.pressure_altitude_ft = 35000.0;
       }},
      {"Qs562= s35000;35000;7 ", true,
       [](AircraftState& s) {
         s.indicated_altitude_ft = 35000.0;
         s.pressure_altitude_ft = 35000.0;
       }},
      {"Qs562=B35010;35000", false, nothing},
      {"Qs562=b35010", false, nothing},
      {"Qs562=b", false, nothing},
      {"Qs562=", false, nothing},
      {"Qs562=b;", false, [](AircraftState& s) { s.captain_baro_mode = 'b'; }},
      {"Qs562=b####;35000", false, [](AircraftState& s) { s.captain_baro_mode = 'b'; }},
      {"Qs562=b35010;####", false,
       [](AircraftState& s) {
         s.captain_baro_mode = 'b';
         s.indicated_altitude_ft = 35010.0;
       }},

      {"Qs118=7700", true, [](AircraftState& s) { s.squawk = 7700; }},
      {"Qs118=0012", true, [](AircraftState& s) { s.squawk = 12; }},
      {"Qs118=A12B34C56", true, [](AircraftState& s) { s.squawk = 1234; }},
      {"Qs118=12;34", true, [](AircraftState& s) { s.squawk = 1234; }},
      {"Qs118=\xEF\xBF\xBD" "98\xFF" "89", true, [](AircraftState& s) { s.squawk = 9889; }},
      {"Qs118=12", true, nothing},
      {"Qs118=", true, nothing},
  };
  int clock_reads = 0;
  const MonotonicClock clock = [&] {
    ++clock_reads;
    return 100.0;
  };
  for (const Case& c : cases) {
    AircraftState state = populated_state();
    AircraftState expected = populated_state();
    c.change(expected);
    EXPECT_EQ(apply_psx_packet(state, c.line, clock), c.applied) << c.line;
    EXPECT_EQ(all_fields(state), all_fields(expected)) << c.line;
  }
  EXPECT_EQ(clock_reads, 0);
}

TEST(ApplyPsxPacketTest, NegativeZeroHeightAboveGroundIsStoredAsPositiveZero) {
  AircraftState state;
  EXPECT_TRUE(apply_psx_packet(state, "Qi219=-0", [] { return 0.0; }));
  ASSERT_EQ(state.altitude_agl_ft_psx, 0.0);
  EXPECT_FALSE(std::signbit(*state.altitude_agl_ft_psx));
}

}  // namespace
}  // namespace corvanel

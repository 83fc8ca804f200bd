/*
 * Checks the payload builder mainly through its written text: a state is filled in, built,
 * serialised to compact JSON, then compared whole or searched for single members. One test pins a
 * full document, and a table changes a minimal ready state to show one rule per row. The remaining
 * tests cover the time of day, the number of clock readings and the refusal of unready states.
 * Clocks are lambdas with chosen results, so no outcome depends on the real time.
 */
#include "zedodor/payload.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace corvanel {
namespace {

constexpr std::int64_t SOME_MIDNIGHT = 20000 * std::int64_t{86400};  // 2024-10-04T00:00:00Z
// The offset is 50400 + 2100 + 7 = 52507 seconds, the "time" value expected in the reference
// document.
constexpr std::int64_t AT_14_35_07 = SOME_MIDNIGHT + 14 * 3600 + 35 * 60 + 7;
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

UtcClock fixed_clock(std::int64_t epoch_seconds) {
  // Captured by value, because the returned clock is called after the parameter is gone.
  return [epoch_seconds] { return epoch_seconds; };
}

// A state holding exactly what readiness needs.
AircraftState minimal_ready_state() {
  // Fields not set here keep their defaults, which the first row of the member table checks.
  AircraftState state;
  state.latitude_deg = 47.0;
  state.longitude_deg = 8.0;
  state.true_altitude_ft = 5000.0;
  state.tas_kt = 250.0;
  state.true_heading_deg = 90.0;
  state.pitch_deg = 2.0;
  state.bank_deg = 0.0;
  state.ias_kt = 230.0;
  return state;
}

std::string payload_text(const AircraftState& state, std::int64_t epoch_seconds = AT_14_35_07) {
  return compact_json_text(build_zedodor_payload(state, fixed_clock(epoch_seconds)));
}

// The written value of the member `name` (unique in the payload) in `text`.
std::string member(const std::string& text, const std::string& name) {
  // The closing quote and colon make the match exact, so looking for "true" does not stop at
  // "true_heading" or "true_track".
  const std::string key = "\"" + name + "\":";
  const std::size_t start = text.find(key);
  // The marker equals no expected value, so an absent member shows up as a readable mismatch.
  if (start == std::string::npos) {
    return "<missing>";
  }
  const std::size_t from = start + key.size();
  // The value ends at the first comma or closing brace, which suits numbers and bare words; a
  // nested object would be cut short. For "agl":0.0} the result is 0.0.
  return text.substr(from, text.find_first_of(",}", from) - from);
}

TEST(Payload, WritesTheReferenceDocument) {
  AircraftState state;
  state.latitude_deg = 47.45023681;
  state.longitude_deg = -122.30877412;
  state.true_altitude_ft = 12487.36;
  state.indicated_altitude_ft = 12350.0;
  state.pressure_altitude_ft = 12610.0;
  state.altitude_agl_ft_psx = 12054.0;
  state.squawk = 4721;
  state.vertical_speed_fpm = 1843.62;
  state.groundspeed_kt = 318.47;
  state.ias_kt = 249.6;
  state.tas_kt = 302.84;
  state.bank_deg = -14.83;
  state.turn_rate_deg_s = -0.96;
  state.pitch_deg = 5.27;
  state.true_heading_deg = 161.42;
  state.mag_var_deg = 15.3;
  state.true_track_deg = 163.08;

  // The derived heading is 161.42 - 15.3 = 146.12, written as 146.1. The comparison covers member
  // order and spacing as well as values.
  const std::string text = payload_text(state);
  EXPECT_EQ(text,
            R"({"platform":{"zedodor":{"version":"1.1.34.2212"},"os":{"family":"osx"},)"
            R"("simulator":{"family":"XP12"}},"aircraft":{"squawk":4721,"vertical_speed":1843.6,)"
            R"("gforce":1.0,"altitude":{"true":12487.4,"indicated":12350.0,"pressure":12610.0,)"
            R"("agl":12054.0},"position":{"latitude":47.450237,"longitude":-122.308774},)"
            R"("speed":{"gs":318.5,"ias":249.6,"tas":302.8},"status":{"bank":-14.8,)"
            R"("turnrate":-1.0,"magnetic_heading":146.1,"pitch":5.3,"true_heading":161.4,)"
            R"("true_track":163.1}},"system":{"paused":0,"slew":0,"time":52507,"tz_offset":0}})");
  EXPECT_EQ(text.size(), 525u);
}

// One table row: `change` edits a fresh ready state, and only the listed members are compared.
struct MemberCase {
  const char* what;
  std::function<void(AircraftState&)> change;
  std::vector<std::pair<const char*, const char*>> members;  // name, written value
};

TEST(Payload, WritesEachMemberByItsRule) {
  const std::vector<MemberCase> cases = {
      {"defaults and fallbacks",
       [](AircraftState&) {},
       {{"true", "5000.0"}, {"indicated", "5000.0"}, {"pressure", "5000.0"}, {"agl", "0.0"},
        {"squawk", "1200"}, {"vertical_speed", "0.0"}, {"turnrate", "0.0"},
        {"true_track", "0.0"}, {"gs", "0.0"}, {"gforce", "1.0"}, {"paused", "0"},
        {"slew", "0"}, {"tz_offset", "0"}, {"magnetic_heading", "90.0"},
        {"true_heading", "90.0"}}},
      {"received altitudes replace the fallbacks",
       [](AircraftState& s) {
         // 4980.04 rounds down to 4980.0 and 5110.06 up to 5110.1, while the height above ground
         // keeps both decimals.
         s.indicated_altitude_ft = 4980.04;
         s.pressure_altitude_ft = 5110.06;
         s.altitude_agl_ft_psx = 1234.56;
       },
       {{"indicated", "4980.0"}, {"pressure", "5110.1"}, {"agl", "1234.56"}}},
      {"agl unrounded, true altitude rounded",
       [](AircraftState& s) { s.true_altitude_ft = 1234.56; },
       {{"true", "1234.6"}, {"indicated", "1234.6"}, {"pressure", "1234.6"}}},
      {"squawk without leading zeros", [](AircraftState& s) { s.squawk = 200; },
       {{"squawk", "200"}}},
      {"whole ground speed stays floating", [](AircraftState& s) { s.groundspeed_kt = 318.0; },
       {{"gs", "318.0"}}},
      {"magnetic heading folded",
       [](AircraftState& s) {
         s.true_heading_deg = 10.0;
         s.mag_var_deg = 15.0;
       },
       {{"magnetic_heading", "355.0"}, {"true_heading", "10.0"}}},
      {"magnetic heading from unrounded values",
       [](AircraftState& s) {
         // 100.04 - 0.06 = 99.98, which is written as 100.0. Rounding the inputs first would give
         // 100.0 - 0.1 = 99.9, so this row tells the two orders apart.
         s.true_heading_deg = 100.04;
         s.mag_var_deg = 0.06;
       },
       {{"magnetic_heading", "100.0"}, {"true_heading", "100.0"}}},
      {"angles above 359.95 stay 360.0",
       [](AircraftState& s) {
         // The default variation leaves the magnetic heading at 359.96 too. A second fold after
         // rounding would turn 360.0 into 0.0 and fail this row.
         s.true_heading_deg = 359.96;
         s.true_track_deg = 359.96;
       },
       {{"true_heading", "360.0"}, {"magnetic_heading", "360.0"}, {"true_track", "360.0"}}},
      {"magnetic heading just below north",
       [](AircraftState& s) {
         // 5.0 - 5.04 is about -0.04, which folds to 359.96 and then rounds up to 360.0.
         s.true_heading_deg = 5.0;
         s.mag_var_deg = 5.04;
       },
       {{"magnetic_heading", "360.0"}}},
      {"small negatives give negative zero",
       [](AircraftState& s) {
         s.bank_deg = -0.04;
         // Six decimals are too few for this value, so it rounds to zero but keeps its minus sign.
         s.latitude_deg = -0.0000004;
       },
       {{"bank", "-0.0"}, {"latitude", "-0.0"}}},
      {"small latitudes in exponent form",
       [](AircraftState& s) {
         // Both values survive rounding to six decimals unchanged; the exponent appears only when
         // the number is turned into text.
         s.latitude_deg = 0.00005;
         s.longitude_deg = -0.000012;
       },
       {{"latitude", "5e-05"}, {"longitude", "-1.2e-05"}}},
      {"0.0001 stays fixed", [](AircraftState& s) { s.latitude_deg = 0.0001; },
       {{"latitude", "0.0001"}}},
      {"non-finite values as bare words",
       [](AircraftState& s) {
         // Bank, speed and pitch go through rounding while the height above ground bypasses it, so
         // both paths must carry non-finite values through.
         s.bank_deg = NAN_VALUE;
         s.tas_kt = INF;
         s.pitch_deg = -INF;
         s.altitude_agl_ft_psx = NAN_VALUE;
       },
       {{"bank", "NaN"}, {"tas", "Infinity"}, {"pitch", "-Infinity"}, {"agl", "NaN"}}},
  };
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each row keeps one row's changes out of the next.
    AircraftState state = minimal_ready_state();
    c.change(state);
    const std::string text = payload_text(state);
    for (const auto& [name, value] : c.members) {
      EXPECT_EQ(member(text, name), value) << name;
    }
  }
}

TEST(Payload, TimeIsTheUtcTimeOfDay) {
  // Negative seconds lie before the epoch and must still give a time from 0 to 86399. For example,
  // -86401 is -2 * 86400 + 86399, so the result is 86399, where a plain C++ remainder would give
  // -1.
  const std::pair<std::int64_t, int> cases[] = {
      {SOME_MIDNIGHT, 0},         {SOME_MIDNIGHT + 86399, 86399}, {AT_14_35_07, 52507},
      {SOME_MIDNIGHT + 86400, 0}, {0, 0},                         {-1, 86399},
      {-86400, 0},                {-86401, 86399},
  };
  for (const auto& [epoch_seconds, seconds] : cases) {
    EXPECT_EQ(utc_seconds_since_midnight(fixed_clock(epoch_seconds)), seconds) << epoch_seconds;
  }
  // The same two limits of the day are checked again through the builder, to show that the value
  // reaches its member.
  EXPECT_EQ(member(payload_text(minimal_ready_state(), SOME_MIDNIGHT), "time"), "0");
  EXPECT_EQ(member(payload_text(minimal_ready_state(), SOME_MIDNIGHT + 86399), "time"), "86399");
}

TEST(Payload, ReadsTheClockOncePerDocument) {
  int readings = 0;
  // Counts through a reference, so the total can be read after the builder has returned.
  const UtcClock counting = [&readings] {
    ++readings;
    return AT_14_35_07;
  };
  build_zedodor_payload(minimal_ready_state(), counting);
  EXPECT_EQ(readings, 1);
}

TEST(Payload, RefusesAStateThatIsNotReady) {
  AircraftState without_ias = minimal_ready_state();
  without_ias.ias_kt.reset();
  // The empty state lacks every required value, while the second lacks only one, showing that a
  // single gap is enough for refusal.
  for (const AircraftState& state : {AircraftState{}, without_ias}) {
    int readings = 0;
    const UtcClock counting = [&readings] {
      ++readings;
      return AT_14_35_07;
    };
    EXPECT_THROW(build_zedodor_payload(state, counting), StateNotReadyError);
    // A zero count shows that the readiness check comes before the clock is touched.
    EXPECT_EQ(readings, 0);
  }
}

}  // namespace
}  // namespace corvanel

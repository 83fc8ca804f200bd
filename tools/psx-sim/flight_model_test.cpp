#include "tools/psx-sim/flight_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flight/geodesy.h"

namespace corvanel::psx_sim {
namespace {

constexpr double STEP_S = 0.1;

double angle_between(double a_deg, double b_deg) {
  const double d = std::fmod(std::fabs(a_deg - b_deg), 360.0);
  return std::min(d, 360.0 - d);
}

Scenario scenario_named(const std::string& name) {
  const std::optional<Scenario> scenario = find_scenario(name);
  EXPECT_TRUE(scenario.has_value()) << name;
  return scenario.value_or(Scenario{});
}

// Flies `seconds` in steps of STEP_S and returns the sample before the first step and after each.
std::vector<FlightSample> fly(const std::string& name, double seconds) {
  FlightModel model(scenario_named(name));
  std::vector<FlightSample> samples{model.sample()};
  for (double t = 0.0; t < seconds; t += STEP_S) {
    model.advance(STEP_S);
    samples.push_back(model.sample());
  }
  return samples;
}

TEST(FoldDegreesTest, FoldsIntoZeroTo360) {
  struct Case {
    double in;
    double out;
  };
  for (const Case& c : {Case{0.0, 0.0}, Case{-0.0, 0.0}, Case{360.0, 0.0}, Case{-90.0, 270.0}, Case{725.0, 5.0},
                        Case{-1e-20, 0.0}, Case{359.5, 359.5}}) {
    const double folded = fold_degrees(c.in);
    EXPECT_DOUBLE_EQ(folded, c.out) << c.in;
    EXPECT_FALSE(std::signbit(folded)) << c.in;
  }
}

TEST(DestinationTest, TravelsTheDistanceOnTheTrackAndFoldsLongitude) {
  struct Case {
    double lat, lon, track, distance_nm;
  };
  for (const Case& c : {Case{0.0, 0.0, 90.0, 60.0}, Case{52.3, 4.76, 330.0, 12.5}, Case{-33.9, 151.2, 200.0, 300.0},
                        Case{10.0, 179.5, 90.0, 60.0}, Case{10.0, -179.5, 270.0, 60.0}, Case{80.0, 0.0, 1.0, 0.2}}) {
    const Position end = destination(c.lat, c.lon, c.track, c.distance_nm);
    EXPECT_NEAR(distance_nm(c.lat, c.lon, end.latitude_deg, end.longitude_deg), c.distance_nm, 1e-6);
    EXPECT_NEAR(angle_between(true_bearing_deg(c.lat, c.lon, end.latitude_deg, end.longitude_deg), c.track), 0.0, 1e-6);
    EXPECT_GE(end.longitude_deg, -180.0);
    EXPECT_LT(end.longitude_deg, 180.0);
  }
  EXPECT_LT(destination(10.0, 179.5, 90.0, 60.0).longitude_deg, -179.0);
  EXPECT_GT(destination(10.0, -179.5, 270.0, 60.0).longitude_deg, 179.0);
}

// The promise the bridge relies on: between two samples the aircraft moves along the reported
// true track by the reported ground speed, and climbs at the reported vertical speed.
class FlightConsistencyTest : public testing::TestWithParam<const char*> {};

TEST_P(FlightConsistencyTest, PositionsAndAltitudeFollowReportedMotion) {
  const std::vector<FlightSample> samples = fly(GetParam(), 420.0);
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const FlightSample& a = samples[i - 1];
    const FlightSample& b = samples[i];
    const double distance = distance_nm(a.latitude_deg, a.longitude_deg, b.latitude_deg, b.longitude_deg);
    const double speed_kt = distance / STEP_S * 3600.0;
    ASSERT_NEAR(speed_kt, a.groundspeed_kt, 0.5) << "step " << i;
    ASSERT_NEAR(std::round(b.groundspeed_kt), b.groundspeed_kt, 0.5);
    if (a.groundspeed_kt > 50.0) {
      const double moved_on = true_bearing_deg(a.latitude_deg, a.longitude_deg, b.latitude_deg, b.longitude_deg);
      ASSERT_LT(angle_between(moved_on, a.true_track_deg), 0.2) << "step " << i;
    }
    const double climb_fpm = (b.true_altitude_ft - a.true_altitude_ft) / STEP_S * 60.0;
    ASSERT_TRUE(std::fabs(climb_fpm - a.vertical_speed_fpm) < 1.0 || std::fabs(climb_fpm - b.vertical_speed_fpm) < 1.0)
        << "step " << i;
    // Banked into the turn: heading increases with the right wing down.
    const double turn = b.true_heading_deg - a.true_heading_deg;
    const double wrapped_turn = turn > 180.0 ? turn - 360.0 : (turn < -180.0 ? turn + 360.0 : turn);
    if (std::fabs(a.bank_deg) > 1.0 && std::fabs(b.bank_deg) > 1.0) {
      ASSERT_EQ(wrapped_turn > 0.0, a.bank_deg > 0.0) << "step " << i;
    }
    ASSERT_GE(b.true_heading_deg, 0.0);
    ASSERT_LT(b.true_heading_deg, 360.0);
    ASSERT_GE(b.height_above_ground_ft, 0.0);
    ASSERT_TRUE(b.baro_mode == 'b' || b.baro_mode == 's');
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FlightConsistencyTest, testing::Values("default", "dateline"));

TEST(DefaultScenarioTest, TurnsBothWaysAcrossNorthClimbsLevelsDescendsWithWind) {
  const std::vector<FlightSample> samples = fly("default", 400.0);
  bool clockwise_across_north = false;
  bool anticlockwise_across_north = false;
  bool climbs = false;
  bool level = false;
  bool descends = false;
  bool both_baro_modes[2] = {false, false};
  double largest_wind_effect_kt = 0.0;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const double before = samples[i - 1].true_heading_deg;
    const double after = samples[i].true_heading_deg;
    clockwise_across_north |= before > 270.0 && after < 90.0;
    anticlockwise_across_north |= before < 90.0 && after > 270.0;
    climbs |= samples[i].vertical_speed_fpm > 0.0;
    level |= samples[i].vertical_speed_fpm == 0.0;
    descends |= samples[i].vertical_speed_fpm < 0.0;
    both_baro_modes[samples[i].baro_mode == 's' ? 1 : 0] = true;
    largest_wind_effect_kt =
        std::max(largest_wind_effect_kt, std::fabs(samples[i].tas_kt - samples[i].groundspeed_kt));
    EXPECT_NE(samples[i].mag_var_deg, 0.0);
  }
  EXPECT_TRUE(clockwise_across_north);
  EXPECT_TRUE(anticlockwise_across_north);
  EXPECT_TRUE(climbs && level && descends);
  EXPECT_TRUE(both_baro_modes[0] && both_baro_modes[1]);
  EXPECT_GT(largest_wind_effect_kt, 15.0);
}

TEST(DefaultScenarioTest, RepeatsAfterOneCycle) {
  FlightModel model(scenario_named("default"));
  const FlightSample start = model.sample();
  ASSERT_GT(model.cycle_duration_s(), 0.0);
  // Fly the cycle in uneven pieces: the legs must still come round to the same state.
  double flown = 0.0;
  for (const double piece : {0.33, 1.7, 12.0, 0.01}) {
    for (int k = 0; k < 10 && flown + piece <= model.cycle_duration_s(); ++k) {
      model.advance(piece);
      flown += piece;
    }
  }
  model.advance(model.cycle_duration_s() - flown);
  const FlightSample end = model.sample();
  EXPECT_NEAR(angle_between(end.true_heading_deg, start.true_heading_deg), 0.0, 1e-6);
  EXPECT_NEAR(end.true_altitude_ft, start.true_altitude_ft, 1e-6);
  EXPECT_NEAR(end.ias_kt, start.ias_kt, 1e-6);
  EXPECT_GT(distance_nm(start.latitude_deg, start.longitude_deg, end.latitude_deg, end.longitude_deg), 10.0);
}

TEST(DatelineScenarioTest, CrossesThe180thMeridianEastbound) {
  const std::vector<FlightSample> samples = fly("dateline", 120.0);
  bool crossed = false;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    crossed |= samples[i - 1].longitude_deg > 179.0 && samples[i].longitude_deg < -179.0;
    EXPECT_FALSE(samples[i - 1].longitude_deg < -179.0 && samples[i].longitude_deg > 179.0);
  }
  EXPECT_TRUE(crossed);
  EXPECT_GT(samples.back().groundspeed_kt, 400.0);
}

TEST(ParkedScenarioTest, StandsStillOnTheGround) {
  FlightModel model(scenario_named("parked"));
  const FlightSample start = model.sample();
  model.advance(60.0);
  const FlightSample end = model.sample();
  EXPECT_EQ(end.groundspeed_kt, 0.0);
  EXPECT_EQ(end.tas_kt, 0.0);
  EXPECT_EQ(end.height_above_ground_ft, 0.0);
  EXPECT_EQ(end.latitude_deg, start.latitude_deg);
  EXPECT_EQ(end.longitude_deg, start.longitude_deg);
  EXPECT_EQ(end.true_heading_deg, start.true_heading_deg);
  EXPECT_GT(end.wind_speed_kt, 0.0);
}

TEST(ScenarioTest, FindsEveryListedScenarioByName) {
  ASSERT_FALSE(all_scenarios().empty());
  EXPECT_EQ(all_scenarios().front().name, "default");
  for (const Scenario& scenario : all_scenarios()) {
    EXPECT_TRUE(find_scenario(scenario.name).has_value());
  }
  EXPECT_FALSE(find_scenario("Default").has_value());
  EXPECT_FALSE(find_scenario("").has_value());
}

}  // namespace
}  // namespace corvanel::psx_sim

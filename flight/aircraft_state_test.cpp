#include "flight/aircraft_state.h"

#include <gtest/gtest.h>

#include <optional>

namespace corvanel {
namespace {

// A clock the test moves by hand; counts how often it is read.
struct ManualClock {
  double now = 100.0;
  int reads = 0;
  MonotonicClock function() {
    return [this] {
      ++reads;
      return now;
    };
  }
};

void set_sample(AircraftState& state, double lat, double lon, double alt_ft, double heading) {
  state.latitude_deg = lat;
  state.longitude_deg = lon;
  state.true_altitude_ft = alt_ft;
  state.true_heading_deg = heading;
}

TEST(AircraftState, FreshRecordHoldsDefaultsAndIsNotReady) {
  const AircraftState state;
  EXPECT_FALSE(state.ready());
  EXPECT_EQ(state.squawk, 1200);
  EXPECT_EQ(state.mag_var_deg, 0.0);
  EXPECT_EQ(state.groundspeed_kt, 0.0);
  EXPECT_EQ(state.true_track_deg, 0.0);
  EXPECT_EQ(state.vertical_speed_fpm, 0.0);
  EXPECT_EQ(state.turn_rate_deg_s, 0.0);
  EXPECT_FALSE(state._last_motion_time);
}

TEST(AircraftState, ReadyNeedsExactlyTheEightFlightFields) {
  AircraftState state;
  set_sample(state, 50, 8, 35000, 270);
  state.tas_kt = 480;
  state.pitch_deg = 2;
  state.bank_deg = -1;
  EXPECT_FALSE(state.ready());
  state.ias_kt = 250;
  EXPECT_TRUE(state.ready());
}

TEST(AircraftState, NotReadyWithAnyOneOfTheEightFieldsMissing) {
  struct Case {
    const char* missing;
    std::optional<double> AircraftState::*field;
  };
  const Case cases[] = {
      {"latitude", &AircraftState::latitude_deg},
      {"longitude", &AircraftState::longitude_deg},
      {"true altitude", &AircraftState::true_altitude_ft},
      {"TAS", &AircraftState::tas_kt},
      {"true heading", &AircraftState::true_heading_deg},
      {"pitch", &AircraftState::pitch_deg},
      {"bank", &AircraftState::bank_deg},
      {"IAS", &AircraftState::ias_kt},
  };
  for (const Case& c : cases) {
    AircraftState state;
    for (const Case& other : cases) state.*other.field = 1.0;
    ASSERT_TRUE(state.ready());
    state.*c.field = std::nullopt;
    EXPECT_FALSE(state.ready()) << c.missing << " missing";
  }
}

TEST(MotionDerivation, WaitsForCompleteSampleWithoutReadingTheClock) {
  ManualClock clock;
  AircraftState state;
  state.latitude_deg = 50;
  state.longitude_deg = 8;
  state.true_altitude_ft = 1000;
  state.update_motion_derivatives(clock.function());
  EXPECT_EQ(clock.reads, 0);
  EXPECT_FALSE(state._last_latitude_deg);
}

TEST(MotionDerivation, FirstSampleOnlyBecomesThePreviousOne) {
  ManualClock clock;
  AircraftState state;
  set_sample(state, 50, 8, 1000, 90);
  state.update_motion_derivatives(clock.function());
  EXPECT_EQ(clock.reads, 1);
  EXPECT_EQ(state._last_motion_time, 100.0);
  EXPECT_EQ(state._last_heading_deg, 90.0);
  EXPECT_EQ(state.groundspeed_kt, 0.0);
  EXPECT_EQ(state.vertical_speed_fpm, 0.0);
  EXPECT_EQ(state.turn_rate_deg_s, 0.0);
}

TEST(MotionDerivation, DerivesFromTwoSamplesOneSecondApart) {
  ManualClock clock;
  AircraftState state;
  set_sample(state, 50.0, 8.0, 1000, 359.0);
  state.update_motion_derivatives(clock.function());
  clock.now += 1.0;
  set_sample(state, 50.001, 8.0, 1010, 1.0);
  state.update_motion_derivatives(clock.function());
  EXPECT_NEAR(state.groundspeed_kt, 216.1457, 5e-5);
  EXPECT_NEAR(state.true_track_deg, 0.0, 1e-9);
  EXPECT_DOUBLE_EQ(state.vertical_speed_fpm, 600.0);
  EXPECT_DOUBLE_EQ(state.turn_rate_deg_s, 2.0);
}

TEST(MotionDerivation, PsxGroundSpeedIsNeverOverwritten) {
  ManualClock clock;
  AircraftState state;
  state.groundspeed_kt_psx = 300.0;
  state.groundspeed_kt = 300.0;
  set_sample(state, 50.0, 8.0, 1000, 0);
  state.update_motion_derivatives(clock.function());
  clock.now += 1.0;
  set_sample(state, 50.001, 8.0, 1000, 0);
  state.update_motion_derivatives(clock.function());
  EXPECT_EQ(state.groundspeed_kt, 300.0);
  EXPECT_NEAR(state.true_track_deg, 0.0, 1e-9);
}

TEST(MotionDerivation, ShortIntervalsDeriveNothingButReplaceThePreviousSample) {
  ManualClock clock;
  AircraftState state;
  set_sample(state, 50.0, 8.0, 1000, 10);
  state.update_motion_derivatives(clock.function());
  // A stream 0.04 s apart never derives, since each sample is compared with the one before.
  for (int i = 1; i <= 10; ++i) {
    clock.now += 0.04;
    set_sample(state, 50.0 + i * 0.01, 8.0, 1000 + i * 100, 10 + i);
    state.update_motion_derivatives(clock.function());
    EXPECT_EQ(state._last_motion_time, clock.now);
  }
  EXPECT_EQ(state.groundspeed_kt, 0.0);
  EXPECT_EQ(state.vertical_speed_fpm, 0.0);
  EXPECT_EQ(state.turn_rate_deg_s, 0.0);

  // Exactly 0.05 s derives nothing either.
  AircraftState exact;
  ManualClock exact_clock{.now = 0.0};
  set_sample(exact, 50.0, 8.0, 1000, 10);
  exact.update_motion_derivatives(exact_clock.function());
  exact_clock.now = 0.05;
  set_sample(exact, 50.1, 8.0, 2000, 20);
  exact.update_motion_derivatives(exact_clock.function());
  EXPECT_EQ(exact.groundspeed_kt, 0.0);
  EXPECT_EQ(exact.vertical_speed_fpm, 0.0);
}

TEST(MotionDerivation, StationaryAircraftKeepsItsTrack) {
  ManualClock clock;
  AircraftState state;
  set_sample(state, 0.0, 0.0, 1000, 90);
  state.update_motion_derivatives(clock.function());
  clock.now += 1.0;
  set_sample(state, 0.0, 0.01, 1000, 90);
  state.update_motion_derivatives(clock.function());
  EXPECT_NEAR(state.true_track_deg, 90.0, 1e-6);
  clock.now += 1.0;
  state.update_motion_derivatives(clock.function());
  EXPECT_EQ(state.groundspeed_kt, 0.0);
  EXPECT_NEAR(state.true_track_deg, 90.0, 1e-6);
}

TEST(MotionDerivation, TrackFollowsMovementsOfMoreThanAHundredThousandthOfAMile) {
  struct Case {
    double north_deg;  // a degree of latitude is 60.04 nautical miles
    double track_deg;
  };
  for (const Case c : {Case{2e-7, 0.0}, {1.5e-7, 90.0}}) {
    ManualClock clock;
    AircraftState state;
    set_sample(state, 0.0, 0.0, 1000, 90);
    state.update_motion_derivatives(clock.function());
    clock.now += 1.0;
    set_sample(state, 0.0, 0.01, 1000, 90);  // eastwards: track 90
    state.update_motion_derivatives(clock.function());
    clock.now += 1.0;
    set_sample(state, c.north_deg, 0.01, 1000, 90);
    state.update_motion_derivatives(clock.function());
    EXPECT_NEAR(state.true_track_deg, c.track_deg, 1e-6) << c.north_deg << " degrees north";
  }
}

TEST(MotionDerivation, VerticalSpeedDeadBandAndTurnRateSigns) {
  struct Case { double climb_ft, dt, fpm; };
  for (const Case c : {Case{10, 0.5, 1200}, {1.0, 3.0, 20.0}, {0.9, 3.0, 0.0}, {-1.0, 3.0, -20.0}}) {
    ManualClock clock{.now = 0.0};
    AircraftState state;
    set_sample(state, 10, 10, 5000, 0);
    state.update_motion_derivatives(clock.function());
    clock.now = c.dt;
    set_sample(state, 10, 10, 5000 + c.climb_ft, 0);
    state.update_motion_derivatives(clock.function());
    EXPECT_DOUBLE_EQ(state.vertical_speed_fpm, c.fpm) << c.climb_ft << " ft in " << c.dt << " s";
  }
  struct Turn { double from, to, rate; };
  for (const Turn t : {Turn{359.0, 1.0, 4.0}, {1.0, 359.0, -4.0}}) {
    ManualClock clock{.now = 0.0};
    AircraftState state;
    set_sample(state, 10, 10, 5000, t.from);
    state.update_motion_derivatives(clock.function());
    clock.now = 0.5;
    set_sample(state, 10, 10, 5000, t.to);
    state.update_motion_derivatives(clock.function());
    EXPECT_DOUBLE_EQ(state.turn_rate_deg_s, t.rate);
  }
}

}  // namespace
}  // namespace corvanel

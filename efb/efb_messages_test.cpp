#include "efb/efb_messages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "flight/geodesy.h"
#include "flight/geoid.h"

namespace corvanel {
namespace {

AircraftState ready_state() {
  AircraftState state;
  state.latitude_deg = 51.4706;
  state.longitude_deg = -0.4619;
  state.true_altitude_ft = 83.0;
  state.pressure_altitude_ft = 150.0;
  state.tas_kt = 0.0;
  state.true_heading_deg = 270.0;
  state.pitch_deg = 0.0;
  state.bank_deg = 0.0;
  state.ias_kt = 0.0;
  return state;
}

// Which direction goes out, by what is known of the aircraft: on the ground, or slower than a few
// knots, the nose; otherwise the track.
TEST(OwnshipDirection, TheHeadingOnTheGroundOrBelowFiveKnotsTheTrackOtherwise) {
  using gdl90::TrackType;
  struct Case {
    const char* what;
    std::optional<double> agl_ft;  // PSX's height above ground, when it sends one
    double ias_kt;
    double ground_speed_kt;
    double track_deg;
    double degrees;
    TrackType type;
  };
  const Case cases[] = {
      {"parked, heading 270: track 0", 0.0, 0.0, 0.0, 0.0, 270.0, TrackType::true_heading},
      {"pushback at 3 kt, moving tail first", 0.0, 0.0, 3.0, 90.0, 270.0, TrackType::true_heading},
      {"taxiing at 15 kt", 0.0, 15.0, 15.0, 268.0, 270.0, TrackType::true_heading},
      {"take-off roll at 140 kt, crosswind drift", 0.0, 140.0, 140.0, 272.5, 270.0, TrackType::true_heading},
      {"just airborne", 30.0, 160.0, 162.0, 272.5, 272.5, TrackType::true_track},
      {"cruise, crabbing", 35000.0, 280.0, 480.0, 265.0, 265.0, TrackType::true_track},
      {"airborne and frozen (slew): no track to speak of", 35000.0, 280.0, 0.0, 0.0, 270.0,
       TrackType::true_heading},
      {"no height from PSX, slow: on the ground", std::nullopt, 40.0, 40.0, 268.0, 270.0, TrackType::true_heading},
      {"no height from PSX, fast: airborne", std::nullopt, 250.0, 400.0, 268.0, 268.0, TrackType::true_track},
      {"airborne just below the threshold", 2000.0, 120.0, 4.9, 100.0, 270.0, TrackType::true_heading},
      {"airborne at the threshold", 2000.0, 120.0, 5.0, 100.0, 100.0, TrackType::true_track},
  };
  for (const Case& c : cases) {
    AircraftState state = ready_state();
    state.altitude_agl_ft_psx = c.agl_ft;
    state.ias_kt = c.ias_kt;
    state.groundspeed_kt = c.ground_speed_kt;
    state.true_track_deg = c.track_deg;
    const OwnshipDirection direction = ownship_direction(state);
    EXPECT_EQ(direction.degrees, c.degrees) << c.what;
    EXPECT_EQ(direction.type, c.type) << c.what;
    // The ownship report and the XGPS line carry the same.
    const gdl90::OwnshipReport report = ownship_report_of(state, ownship_position_at(state, 0.0), false, "PSX");
    EXPECT_EQ(report.track_deg, c.degrees) << c.what;
    EXPECT_EQ(report.track_type, c.type) << c.what;
  }
}

// Where the position is at `now`, by the age of PSX's last line: carried forward for up to 3 s,
// then the last position itself.
TEST(OwnshipPositionAt, CarriedForwardForThreeSecondsThenTheLastPositionAsItIs) {
  AircraftState state = ready_state();
  state.latitude_deg = 47.45;
  state.longitude_deg = -122.31;
  state.true_altitude_ft = 36987.4;
  state.pressure_altitude_ft = 37000.0;
  state.groundspeed_kt = 518.5;
  state.true_track_deg = 163.1;
  state.vertical_speed_fpm = -1843.6;
  state._last_motion_time = 100.0;
  struct Case {
    double now;
    bool carried;
  };
  for (const Case c : {Case{100.0, false}, {100.2, true}, {101.0, true}, {102.99, true}, {103.0, true},
                       {103.01, false}, {250.0, false}, {99.5, false}}) {
    const OwnshipPosition position = ownship_position_at(state, c.now);
    EXPECT_EQ(position.carried_forward, c.carried) << c.now;
    EXPECT_EQ(position.psx_time, 100.0) << c.now;
    const double age = c.carried ? c.now - 100.0 : 0.0;
    EXPECT_NEAR(distance_nm(47.45, -122.31, position.latitude_deg, position.longitude_deg), 518.5 * age / 3600.0,
                1e-9)
        << c.now;
    EXPECT_NEAR(position.true_altitude_ft, 36987.4 - 1843.6 * age / 60.0, 1e-6) << c.now;
    ASSERT_TRUE(position.pressure_altitude_ft);
    EXPECT_NEAR(*position.pressure_altitude_ft, 37000.0 - 1843.6 * age / 60.0, 1e-6) << c.now;
  }
  // Without the time of PSX's line there is nothing to carry forward from.
  state._last_motion_time.reset();
  EXPECT_FALSE(ownship_position_at(state, 101.0).carried_forward);
  state._last_motion_time = 100.0;
  state.pressure_altitude_ft.reset();
  EXPECT_FALSE(ownship_position_at(state, 101.0).pressure_altitude_ft);
}

// The ownship geometric altitude of an aircraft parked at an airport: the field's elevation above
// mean sea level plus EGM96's undulation there, in 5 ft steps, within the table's error of what
// EGM96's 15-minute grid gives; XGPS keeps the elevation itself.
TEST(Gdl90PositionDatagrams, GeometricAltitudeAboveTheEllipsoidAtAirports) {
  struct Case {
    const char* airport;
    double latitude_deg, longitude_deg, elevation_ft;
    double egm96_m;           // the undulation by PROJ's 15-minute grid
    const char* frame_start;  // the framed 0x0B message up to its CRC
  };
  for (const Case c : {
           Case{"Amsterdam Schiphol", 52.308613, 4.763889, -11.0, 43.04, "7E 0B 00 1A 00 0A"},  // 26 steps
           {"Seattle-Tacoma", 47.449001, -122.309303, 433.0, -22.18, "7E 0B 00 49 00 0A"},      // 73
           // Near the geoid's lowest point: below the ellipsoid.
           {"Colombo Bandaranaike", 7.180756, 79.884117, 30.0, -97.23, "7E 0B FF C6 00 0A"},  // -58
           // Near its highest.
           {"Port Moresby", -9.443380, 147.220001, 146.0, 74.65, "7E 0B 00 4E 00 0A"},  // 78
           {"Denver", 39.861698, -104.672997, 5434.0, -18.33, "7E 0B 04 33 00 0A"},     // 1075
       }) {
    AircraftState state = ready_state();
    state.latitude_deg = c.latitude_deg;
    state.longitude_deg = c.longitude_deg;
    state.true_altitude_ft = c.elevation_ft;
    const OwnshipPosition position = ownship_position_at(state, 0.0);
    const std::vector<gdl90::Bytes> datagrams = gdl90_position_datagrams(state, position, false, "PSX");
    ASSERT_EQ(datagrams.size(), 3u);
    ASSERT_GE(datagrams[1].size(), 6u);
    std::string start;
    for (std::size_t i = 0; i < 6; ++i) start += fmt::format("{}{:02X}", i == 0 ? "" : " ", datagrams[1][i]);
    EXPECT_EQ(start, c.frame_start) << c.airport;
    const double sent_ft = static_cast<std::int16_t>((datagrams[1][2] << 8) | datagrams[1][3]) * 5.0;
    EXPECT_NEAR(sent_ft, c.elevation_ft + c.egm96_m / 0.3048, 2.5 + 2.0 / 0.3048) << c.airport;
    EXPECT_NE(xgps_position_text(state, position).find(fmt::format(",{:.1f},", c.elevation_ft * 0.3048)),
              std::string::npos)
        << c.airport;
  }
}

}  // namespace
}  // namespace corvanel

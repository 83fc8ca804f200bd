#include "tools/psx-sim/sim_traffic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>

namespace corvanel::psx_sim {
namespace {

constexpr double RAD = std::numbers::pi / 180.0;

FlightSample ownship() {
  FlightSample sample{};
  sample.latitude_deg = 12.19;
  sample.longitude_deg = -68.96;
  sample.true_altitude_ft = 12000.0;
  return sample;
}

std::vector<double> fields_of(const std::string& line) {
  std::vector<double> fields;
  std::stringstream text(line.substr(line.find('=') + 1));
  std::string field;
  while (std::getline(text, field, ';')) {
    double value = NAN;
    fast_float::from_chars(field.data(), field.data() + field.size(), value);
    fields.push_back(value);
  }
  return fields;
}

// The great-circle angle between two points, in arcminutes, and the initial bearing.
double arcminutes_between(double lat1, double lon1, double lat2, double lon2) {
  const double h = std::pow(std::sin((lat2 - lat1) * RAD / 2), 2) +
                   std::cos(lat1 * RAD) * std::cos(lat2 * RAD) * std::pow(std::sin((lon2 - lon1) * RAD / 2), 2);
  return 2 * std::asin(std::sqrt(h)) / RAD * 60.0;
}
double bearing_deg(double lat1, double lon1, double lat2, double lon2) {
  const double y = std::sin((lon2 - lon1) * RAD) * std::cos(lat2 * RAD);
  const double x = std::cos(lat1 * RAD) * std::sin(lat2 * RAD) -
                   std::sin(lat1 * RAD) * std::cos(lat2 * RAD) * std::cos((lon2 - lon1) * RAD);
  return std::fmod(std::atan2(y, x) / RAD + 360.0, 360.0);
}

// What PSX's traffic was measured to do: successive positions lie on field 4's track to 0.01
// degrees, and the distance flown per foot climbed is the ground speed per 1,200 ft/min, one
// nautical mile being one arcminute.
TEST(SimTrafficTest, TargetsMoveAsPsxsTrafficWasMeasuredToMove) {
  for (const double track : {0.0, 45.0, 101.97, 226.0, 347.84}) {
    for (const int speed : {18, 455}) {
      SimTrafficTarget target;
      target.latitude_deg = 12.4;
      target.longitude_deg = -68.7;
      target.altitude_ft = 2877.6;
      target.true_track_deg = track;
      target.ground_speed_kt = speed;
      target.vertical_speed_fpm = 1200;
      const SimTrafficTarget later = advanced(target, 5.0);
      EXPECT_NEAR(std::remainder(bearing_deg(12.4, -68.7, later.latitude_deg, later.longitude_deg) - track, 360.0), 0.0,
                  0.01) << track;
      const double climbed_ft = later.altitude_ft - target.altitude_ft;
      EXPECT_DOUBLE_EQ(climbed_ft, 100.0);
      EXPECT_NEAR(arcminutes_between(12.4, -68.7, later.latitude_deg, later.longitude_deg) / climbed_ft,
                  speed / (1200.0 * 60.0), 1e-9);
    }
  }
}

// Every 5 s a Qs450 of seven slots, Qs451 only when its text changed, at most seven targets,
// empty slots as four zeros, the order changing, targets that come and go; the same again from
// the same seed.
TEST(SimTrafficTest, StreamsSlotsEveryFiveSecondsAsPsxDoes) {
  SimTraffic traffic(7, ownship());
  const std::vector<std::string> start = traffic.current_lines();
  ASSERT_EQ(start.size(), 2u);
  EXPECT_EQ(start[0].rfind("Qs450=", 0), 0u);
  EXPECT_EQ(start[1].rfind("Qs451=", 0), 0u);
  SimTraffic again(7, ownship());
  std::vector<double> update_times;
  std::set<std::size_t> occupied_counts;
  std::string last_velocities = start[1];
  int velocity_lines = 0;
  for (int step = 1; step <= 6000; ++step) {  // ten minutes at 10 Hz
    const std::vector<std::string> lines = traffic.advance(0.1, ownship());
    EXPECT_EQ(lines, again.advance(0.1, ownship()));
    if (lines.empty()) continue;
    update_times.push_back(step * 0.1);
    ASSERT_EQ(lines[0].rfind("Qs450=", 0), 0u);
    EXPECT_EQ(lines[0].back(), ';');
    const std::vector<double> positions = fields_of(lines[0]);
    ASSERT_EQ(positions.size(), 28u);
    std::size_t occupied = 0;
    for (std::size_t slot = 0; slot < 7; ++slot) {
      const double* f = &positions[slot * 4];
      if (f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 0) continue;
      ++occupied;
      EXPECT_LT(arcminutes_between(12.19, -68.96, f[0] / RAD, f[1] / RAD), 60.0);
      EXPECT_EQ(f[2], std::round(f[2]));
      EXPECT_GE(f[3], 0.0);
      EXPECT_LT(f[3], 36000.0);
    }
    EXPECT_GE(occupied, 1u);
    occupied_counts.insert(occupied);
    if (lines.size() == 2) {
      ++velocity_lines;
      EXPECT_NE(lines[1], last_velocities);
      EXPECT_EQ(fields_of(lines[1]).size(), 21u);
      last_velocities = lines[1];
    }
    EXPECT_LE(lines.size(), 2u);
  }
  ASSERT_GE(update_times.size(), 119u);
  for (std::size_t i = 1; i < update_times.size(); ++i) {
    EXPECT_NEAR(update_times[i] - update_times[i - 1], 5.0, 0.11) << i;
  }
  EXPECT_GE(occupied_counts.size(), 3u) << "targets come and go";
  EXPECT_LE(*occupied_counts.rbegin(), 7u);
  EXPECT_GT(velocity_lines, 10);
  EXPECT_LT(velocity_lines, static_cast<int>(update_times.size()));
}

}  // namespace
}  // namespace corvanel::psx_sim

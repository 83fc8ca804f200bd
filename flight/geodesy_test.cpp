#include "flight/geodesy.h"

#include <gtest/gtest.h>

#include <cmath>

namespace corvanel {
namespace {

TEST(RadToDeg, MultipliesWithoutFolding) {
  EXPECT_EQ(rad_to_deg(-M_PI / 2), -90.0);
  EXPECT_EQ(rad_to_deg(0.0), 0.0);
  EXPECT_DOUBLE_EQ(rad_to_deg(3 * M_PI), 540.0);
}

TEST(NormalizeDegrees, FoldsWithFlooredRemainder) {
  struct Case { double in, out; };
  for (const Case c : {Case{-10, 350}, {370, 10}, {720, 0}, {-360, 0}, {359.99999999999994, 359.99999999999994},
                       {-1e-20, 360.0}, {-0x1p-45, 360.0}, {180, 180}}) {
    EXPECT_EQ(normalize_degrees(c.in), c.out) << c.in;
  }
  EXPECT_FALSE(std::signbit(normalize_degrees(-0.0)));
  EXPECT_FALSE(std::signbit(normalize_degrees(-720.0)));
  EXPECT_LT(normalize_degrees(-0x1p-44), 360.0);
}

TEST(SignedHeadingDelta, TurnsTheShortWayWithHalfCircleNegative) {
  struct Case { double new_heading, old_heading, out; };
  for (const Case c : {Case{10, 350, 20}, {350, 10, -20}, {0, 180, -180}, {180, 0, -180},
                       {90, 270, -180}, {0, 0, 0}, {1, 359, 2}}) {
    EXPECT_EQ(signed_heading_delta(c.new_heading, c.old_heading), c.out)
        << c.new_heading << " from " << c.old_heading;
  }
}

TEST(DistanceNm, MatchesHaversineOnTheSphere) {
  EXPECT_NEAR(distance_nm(0, 0, 1, 0), 60.0405, 5e-5);
  EXPECT_NEAR(distance_nm(0, 0, 0, 1), 60.0405, 5e-5);
  EXPECT_NEAR(distance_nm(0, 179.5, 0, -179.5), 60.0405, 5e-5);
  EXPECT_EQ(distance_nm(47.1, 8.2, 47.1, 8.2), 0.0);
  EXPECT_NEAR(distance_nm(50.0, 8.0, 50.001, 8.0), 0.0600405, 5e-8);
}

TEST(DistanceNm, AntipodalJumpsStayFiniteAndBounded) {
  const double half_circumference = 3440.065 * M_PI;
  for (double lat = -90; lat <= 90; lat += 7.5) {
    for (double lon = -180; lon <= 180; lon += 11.25) {
      const double d = distance_nm(lat, lon, -lat, lon + 180.0);
      ASSERT_TRUE(std::isfinite(d)) << lat << "," << lon;
      EXPECT_LE(d, half_circumference + 1e-9);
      EXPECT_NEAR(d, half_circumference, 1e-6);
    }
  }
}

TEST(DistanceNm, AntipodesWhoseRoundedTermExceedsOneGiveHalfTheCircumference) {
  // With IEEE doubles the haversine term of these pairs rounds to just above 1.
  const double half_circumference = 3440.065 * M_PI;
  struct Case { double lat, lon; };
  for (const Case c : {Case{-87.5, -180.0}, {-87.5, -179.75}, {-87.5, -179.0}}) {
    EXPECT_NEAR(distance_nm(c.lat, c.lon, -c.lat, c.lon + 180.0), half_circumference, 1e-6)
        << c.lat << "," << c.lon;
  }
}

TEST(TrueBearingDeg, CardinalDirectionsAndTheDateLine) {
  struct Case { double lat1, lon1, lat2, lon2, out; };
  for (const Case c : {Case{0, 0, 0, 1, 90}, {0, 0, 1, 0, 0}, {0, 0, -1, 0, 180}, {0, 0, 0, -1, 270},
                       {0, 179.5, 0, -179.5, 90}, {0, -179.5, 0, 179.5, 270}, {10, 20, 10, 20, 0}}) {
    EXPECT_NEAR(true_bearing_deg(c.lat1, c.lon1, c.lat2, c.lon2), c.out, 1e-9)
        << c.lat1 << "," << c.lon1 << " -> " << c.lat2 << "," << c.lon2;
  }
}

}  // namespace
}  // namespace corvanel

#include "efb/xgps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvanel {
namespace {

TEST(Xgps, PositionAndAttitudeLines) {
  struct Case { XgpsPosition position; const char* text; };
  const Case cases[] = {
      {{-80.11, 34.55, 1200.14, 359.05, 55.62}, "XGPSCorvanel,-80.110000,34.550000,1200.1,359.05,55.6"},
      {{180.0, -90.0, -420.0, -10.0, 0.0}, "XGPSCorvanel,180.000000,-90.000000,-420.0,350.00,0.0"},
      {{-0.0, 0.0, 13716.0, 359.999, 267.5}, "XGPSCorvanel,0.000000,0.000000,13716.0,0.00,267.5"},
      {{std::nan(""), std::numeric_limits<double>::infinity(), 0.0, 720.0, 1.0},
       "XGPSCorvanel,0.000000,0.000000,0.0,0.00,1.0"},
  };
  for (const Case& c : cases) EXPECT_EQ(xgps_text("Corvanel", c.position), c.text);
  EXPECT_EQ(xatt_text("Corvanel", 268.44, 2.46, -1.03), "XATTCorvanel,268.4,2.5,-1.0");
  EXPECT_EQ(xatt_text("Corvanel", 359.96, -0.0, 0.0), "XATTCorvanel,0.0,0.0,0.0");
}

}  // namespace
}  // namespace corvanel

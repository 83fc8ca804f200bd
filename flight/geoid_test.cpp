#include "flight/geoid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "flight/egm96_grid.h"

namespace corvanel {
namespace {

// EGM96's undulations. Where the compiled grid holds the source's node itself it must give it
// within its whole centimetres; elsewhere within the table's error there.
TEST(GeoidUndulation, KnownPlaces) {
  struct Case {
    const char* place;
    double latitude_deg, longitude_deg, undulation_m, tolerance_m;
  };
  for (const Case c : {
           Case{"0/0, Gulf of Guinea", 0.0, 0.0, 17.16, 0.01},
           {"north pole", 90.0, 0.0, 13.61, 0.01},
           {"north pole from another meridian", 90.0, 123.4, 13.61, 0.01},
           {"south pole", -90.0, 0.0, -29.53, 0.01},
           {"south pole from another meridian", -90.0, -77.7, -29.53, 0.01},
           {"beyond the north pole counts as the pole", 91.0, 10.0, 13.61, 0.01},
           {"dateline, east side", 0.0, 180.0, 21.15, 0.01},
           {"dateline, west side", 0.0, -180.0, 21.15, 0.01},
           {"dateline taken modulo 360", 0.0, 540.0, 21.15, 0.01},
           {"Fiji", -17.75, 178.5, 54.75, 0.5},
           {"85 N", 85.0, 0.0, 25.08, 0.01},
           {"86 N", 86.0, -120.0, 14.06, 0.01},
           {"87.5 N", 87.5, 45.0, 17.55, 0.5},
           {"88 N", 88.0, 100.0, 13.09, 0.01},
           {"89 N", 89.0, -60.0, 15.80, 0.01},
           {"89.75 N", 89.75, 170.0, 13.46, 0.5},
           {"the geoid's lowest point, south of India", 4.75, 78.75, -106.99, 1.0},
           {"the geoid's highest point, New Guinea", -8.25, 147.25, 85.39, 0.01},
           {"Amsterdam Schiphol", 52.3086, 4.7639, 43.04, 0.5},
       }) {
    EXPECT_NEAR(geoid_undulation_m(c.latitude_deg, c.longitude_deg), c.undulation_m, c.tolerance_m) << c.place;
  }
}

TEST(GeoidUndulation, NotFiniteGivesZero) {
  EXPECT_EQ(geoid_undulation_m(NAN, 0.0), 0.0);
  EXPECT_EQ(geoid_undulation_m(0.0, INFINITY), 0.0);
}

// No steps where a refined cell meets a plain one, nor across the dateline: a fault in the edges
// the generator gives a refined cell shows here as a jump of up to metres; the half centimetre
// allowed is the rounding of an edge node to whole centimetres.
TEST(GeoidUndulation, ContinuousAcrossCellEdges) {
  constexpr double HAIR = 1e-9;
  for (std::size_t k = 0; k < egm96::REFINED_CELL_COUNT; ++k) {
    const double south = static_cast<double>(egm96::REFINED_CELLS[k] / egm96::GRID_COLUMNS) - 90.0;
    const double west = static_cast<double>(egm96::REFINED_CELLS[k] % egm96::GRID_COLUMNS) - 180.0;
    for (double along = 0.05; along < 1.0; along += 0.1) {
      const double lat = south + along;
      const double lon = west + along;
      EXPECT_NEAR(geoid_undulation_m(lat, west - HAIR), geoid_undulation_m(lat, west + HAIR), 0.006)
          << lat << " " << west;
      EXPECT_NEAR(geoid_undulation_m(lat, west + 1 - HAIR), geoid_undulation_m(lat, west + 1 + HAIR), 0.006)
          << lat << " " << west + 1;
      if (south > -90.0) {
        EXPECT_NEAR(geoid_undulation_m(south - HAIR, lon), geoid_undulation_m(south + HAIR, lon), 0.006)
            << south << " " << lon;
      }
      if (south < 89.0) {
        EXPECT_NEAR(geoid_undulation_m(south + 1 - HAIR, lon), geoid_undulation_m(south + 1 + HAIR, lon), 0.006)
            << south + 1 << " " << lon;
      }
    }
  }
  for (double lat = -89.5; lat < 90.0; lat += 0.5) {
    EXPECT_NEAR(geoid_undulation_m(lat, 180.0 - HAIR), geoid_undulation_m(lat, -180.0 + HAIR), 0.006) << lat;
  }
}

// PROJ's 15-minute grid (egm96_15.gtx of proj-data), when installed.
class SourceGrid {
 public:
  static constexpr int ROWS = 721;
  static constexpr int COLUMNS = 1440;

  static std::optional<SourceGrid> load() {
    for (const char* path : {"/usr/share/proj/egm96_15.gtx", "/opt/homebrew/share/proj/egm96_15.gtx",
                             "/usr/local/share/proj/egm96_15.gtx"}) {
      std::ifstream file(path, std::ios::binary);
      if (!file) continue;
      const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), {}};
      return SourceGrid(bytes);
    }
    return std::nullopt;
  }

  bool has_expected_shape() const { return shape_ok_; }

  // Bilinear interpolation between the grid's nodes, as PROJ does it.
  double at(double latitude_deg, double longitude_deg) const {
    const double y = (latitude_deg + 90.0) * 4.0;
    double x = std::fmod(longitude_deg + 180.0, 360.0) * 4.0;
    if (x < 0) x += COLUMNS;
    const int i = std::min(static_cast<int>(y), ROWS - 2);
    const int j = std::min(static_cast<int>(x), COLUMNS - 1);
    const double fy = y - i;
    const double fx = x - j;
    const int east = (j + 1) % COLUMNS;
    const auto v = [this](int row, int column) { return static_cast<double>(values_[row * COLUMNS + column]); };
    return (1 - fy) * ((1 - fx) * v(i, j) + fx * v(i, east)) + fy * ((1 - fx) * v(i + 1, j) + fx * v(i + 1, east));
  }

 private:
  explicit SourceGrid(const std::vector<unsigned char>& bytes) {
    constexpr std::size_t HEADER = 40;
    shape_ok_ = bytes.size() == HEADER + 4u * ROWS * COLUMNS;
    if (!shape_ok_) return;
    values_.resize(static_cast<std::size_t>(ROWS) * COLUMNS);
    for (std::size_t k = 0; k < values_.size(); ++k) {
      const unsigned char* b = &bytes[HEADER + 4 * k];
      const std::uint32_t word = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                 (std::uint32_t{b[2]} << 8) | b[3];
      std::memcpy(&values_[k], &word, sizeof word);
    }
  }

  bool shape_ok_ = false;
  std::vector<float> values_;
};

// Against the source over a 0.1-degree grid of the whole globe, within a hair of what the table
// was measured to give (0.297 m RMS, 2.004 m at worst): a table made with a looser threshold, or
// with one node off by half a metre more than the worst, fails here.
TEST(GeoidUndulation, FollowsTheSourceGridEverywhere) {
  const std::optional<SourceGrid> source = SourceGrid::load();
  if (!source) {
    GTEST_SKIP() << "SKIPPED LOUDLY: egm96_15.gtx not found (Debian/Homebrew package proj-data; "
                    "scripts/install-deps test installs it): the compiled table is not compared with its source";
  }
  ASSERT_TRUE(source->has_expected_shape());
  double sum_of_squares = 0.0;
  double worst = 0.0;
  long count = 0;
  for (int a = 0; a <= 1800; ++a) {
    for (int o = 0; o < 3600; ++o) {
      const double lat = -90.0 + a * 0.1;
      const double lon = -180.0 + o * 0.1;
      const double error = geoid_undulation_m(lat, lon) - source->at(lat, lon);
      sum_of_squares += error * error;
      worst = std::max(worst, std::fabs(error));
      ++count;
    }
  }
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(count));
  std::printf("geoid table against egm96_15.gtx at %ld points: RMS %.3f m, worst %.3f m\n", count, rms, worst);
  EXPECT_LE(rms, 0.30);
  EXPECT_LE(worst, 2.02);
}

}  // namespace
}  // namespace corvanel

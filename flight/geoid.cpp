#include "flight/geoid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "flight/egm96_grid.h"

namespace corvanel {
namespace {

using egm96::GRID_COLUMNS;
using egm96::GRID_ROWS;

// Bilinear interpolation between the four values at the corners of a unit square, at the fractions
// (`east`, `north`) of its sides, in centimetres.
double bilinear(double south_west, double south_east, double north_west, double north_east, double east,
                double north) {
  const double south = south_west + (south_east - south_west) * east;
  const double north_edge = north_west + (north_east - north_west) * east;
  return south + (north_edge - south) * north;
}

}  // namespace

double geoid_undulation_m(double latitude_deg, double longitude_deg) {
  if (!std::isfinite(latitude_deg) || !std::isfinite(longitude_deg)) return 0.0;
  const double y = std::clamp(latitude_deg, -90.0, 90.0) + 90.0;
  double x = std::fmod(longitude_deg + 180.0, 360.0);
  if (x < 0.0) x += 360.0;
  // The cell's south-west node; the north pole and +180 belong to the cells below and west.
  const std::size_t row = std::min(static_cast<std::size_t>(y), GRID_ROWS - 2);
  const std::size_t column = std::min(static_cast<std::size_t>(x), GRID_COLUMNS - 1);
  const double north = y - static_cast<double>(row);
  const double east = x - static_cast<double>(column);

  const std::size_t cell = row * GRID_COLUMNS + column;
  const std::uint16_t* const refined_end = egm96::REFINED_CELLS + egm96::REFINED_CELL_COUNT;
  const std::uint16_t* const refined = std::lower_bound(egm96::REFINED_CELLS, refined_end, cell);
  if (refined != refined_end && *refined == cell) {
    const std::int16_t* patch = egm96::REFINED_CELL_CM[refined - egm96::REFINED_CELLS];
    constexpr std::size_t LAST = egm96::PATCH_SIDE - 1;
    const double patch_north = north * static_cast<double>(LAST);
    const double patch_east = east * static_cast<double>(LAST);
    const std::size_t i = std::min(static_cast<std::size_t>(patch_north), LAST - 1);
    const std::size_t j = std::min(static_cast<std::size_t>(patch_east), LAST - 1);
    const std::int16_t* south_row = patch + i * egm96::PATCH_SIDE;
    const std::int16_t* north_row = south_row + egm96::PATCH_SIDE;
    return bilinear(south_row[j], south_row[j + 1], north_row[j], north_row[j + 1],
                    patch_east - static_cast<double>(j), patch_north - static_cast<double>(i)) /
           100.0;
  }
  const std::size_t east_column = (column + 1) % GRID_COLUMNS;
  const std::int16_t* south_row = egm96::WHOLE_DEGREE_CM + row * GRID_COLUMNS;
  const std::int16_t* north_row = south_row + GRID_COLUMNS;
  return bilinear(south_row[column], south_row[east_column], north_row[column], north_row[east_column], east,
                  north) /
         100.0;
}

}  // namespace corvanel

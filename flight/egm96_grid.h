#pragma once

#include <cstddef>
#include <cstdint>

namespace corvanel::egm96 {

// The EGM96 geoid undulations (height of the geoid above the WGS-84 ellipsoid) as compiled into the
// program: generated from PROJ's 15-minute grid by scripts/make-geoid-table, read only by
// geoid_undulation_m (flight/geoid.h). Values in whole centimetres.

// The whole-degree nodes: row r is latitude r - 90 (the south pole first), column c longitude
// c - 180, so that WHOLE_DEGREE_CM[r * GRID_COLUMNS + c] is the undulation there; column 0 also
// serves as longitude +180.
constexpr std::size_t GRID_ROWS = 181;
constexpr std::size_t GRID_COLUMNS = 360;
extern const std::int16_t WHOLE_DEGREE_CM[GRID_ROWS * GRID_COLUMNS];

// The 1-degree cells whose corners alone do not follow the source closely enough, each with 5 x 5
// nodes of its own, 15 minutes apart. A cell is numbered by its south-west node,
// r * GRID_COLUMNS + c; REFINED_CELLS holds REFINED_CELL_COUNT such numbers in ascending order,
// and REFINED_CELL_CM[k] the nodes of cell REFINED_CELLS[k], south row first, each row from west
// to east. Their corners equal the whole-degree nodes, and their edges those of their neighbours,
// so that the surface has no steps.
constexpr std::size_t PATCH_SIDE = 5;
constexpr std::size_t PATCH_NODES = PATCH_SIDE * PATCH_SIDE;
extern const std::size_t REFINED_CELL_COUNT;
extern const std::uint16_t REFINED_CELLS[];
extern const std::int16_t REFINED_CELL_CM[][PATCH_NODES];

}  // namespace corvanel::egm96

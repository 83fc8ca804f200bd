#pragma once

#include <string>

#include "tools/psx-sim/flight_model.h"

namespace corvanel::psx_sim {

// The text of each variable line psx-sim sends, built from one FlightSample the way PSX writes it:
// "NAME=" and the value, without a line ending. Numbers are written in the C locale whatever the
// process locale: scaled values as whole numbers, angles in radians in fixed notation.

// "Qs121=" pitch (rad x 100000, whole); bank (rad x 100000, whole); true heading (radians in
// (-pi, pi], 10 decimals); true altitude (ft x 1000, whole); TAS (kt x 1000, whole); latitude and
// longitude (radians, 12 decimals). Seven fields, as PSX 10.181 NG sends them.
std::string qs121_line(const FlightSample& sample);

// "Qs483=" IAS (tenths of a knot, whole); OAT and TAT (whole degrees C); wind direction (whole
// degrees, 0..359, the direction it blows from); wind speed (whole knots); magnetic variation
// (tenths of a degree, whole, positive east).
std::string qs483_line(const FlightSample& sample);

// "Qi271=" ground speed in whole knots.
std::string qi271_line(const FlightSample& sample);

// "Qi219=" height above ground in whole feet.
std::string qi219_line(const FlightSample& sample);

// "Qs562=" the baro mode letter ('b' or 's') directly followed by the indicated altitude, ";" and
// the pressure altitude, both in whole feet.
std::string qs562_line(const FlightSample& sample);

// "Qs118=" the transponder display text as it is.
std::string qs118_line(const FlightSample& sample);

}  // namespace corvanel::psx_sim

#pragma once

namespace corvanel {

// The EGM96 geoid undulation at a position: how far mean sea level lies above the WGS-84 ellipsoid
// there, in metres (from -107 south of India to +85 over New Guinea), so that the height above the
// ellipsoid is the height above mean sea level plus this. Interpolated bilinearly in the compiled
// grid (flight/egm96_grid.h): 0.3 m RMS from bilinear interpolation in EGM96's 15-minute grid,
// and little more than 2 m at the worst. Latitudes beyond +-90 count as the pole, any longitude is taken modulo 360; a value
// that is not finite gives 0.
double geoid_undulation_m(double latitude_deg, double longitude_deg);

}  // namespace corvanel

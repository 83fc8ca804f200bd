/*
 * Turns one ready aircraft state and a clock reading into the nested JSON object that the
 * transport sends. Inputs are first reduced to local values with fallbacks and a derived heading,
 * then three objects are filled and moved into the result. Rounding happens only when a value is
 * placed in its member, so derived values come from full-precision inputs. Nothing is kept between
 * calls.
 */
#include "zedodor/payload.h"

#include "common/settings.h"
#include "common/decimal_text.h"
#include "flight/geodesy.h"

namespace corvanel {
namespace {

constexpr const char* ZEDODOR_PLUGIN_VERSION = "1.1.34.2212";
constexpr const char* OS_FAMILY = "osx";
constexpr double GFORCE = 1.0;  // the bridge measures no load factor

// The result is still a double, so -0.04 becomes -0.0 and keeps its sign in the text.
double one_decimal(double value) { return round_to_decimals(value, 1); }

double six_decimals(double value) { return round_to_decimals(value, 6); }

}  // namespace

PayloadDocument build_zedodor_payload(const AircraftState& state, const UtcClock& clock) {
  // Guards every optional dereferenced below without a test of its own; dereferencing an empty one
  // is undefined behaviour. A new dereference is valid only for a field that ready() covers.
  if (!state.ready()) {
    throw StateNotReadyError{};
  }
  const double true_altitude_ft = *state.true_altitude_ft;
  const double indicated_altitude_ft = state.indicated_altitude_ft.value_or(true_altitude_ft);
  const double pressure_altitude_ft = state.pressure_altitude_ft.value_or(true_altitude_ft);
  const double altitude_agl_ft = state.altitude_agl_ft_psx.value_or(0.0);
  // Uses the unrounded heading: 10.0 true with 15.0 variation gives -5.0, folded to 355.0.
  // Rounding follows the fold, so 359.96 is written as 360.0.
  const double magnetic_heading_deg = normalize_degrees(*state.true_heading_deg - state.mag_var_deg);

  JsonObject platform{{
      {"zedodor", JsonObject{{{"version", ZEDODOR_PLUGIN_VERSION}}}},
      {"os", JsonObject{{{"family", OS_FAMILY}}}},
      {"simulator", JsonObject{{{"family", std::string(SIMULATOR_FAMILY)}}}},
  }};
  JsonObject aircraft{{
      {"squawk", std::int64_t{state.squawk}},
      {"vertical_speed", one_decimal(state.vertical_speed_fpm)},
      {"gforce", GFORCE},
      {"altitude", JsonObject{{
                       {"true", one_decimal(true_altitude_ft)},
                       {"indicated", one_decimal(indicated_altitude_ft)},
                       {"pressure", one_decimal(pressure_altitude_ft)},
                       {"agl", altitude_agl_ft},
                   }}},
      {"position", JsonObject{{
                       {"latitude", six_decimals(*state.latitude_deg)},
                       {"longitude", six_decimals(*state.longitude_deg)},
                   }}},
      {"speed", JsonObject{{
                    {"gs", one_decimal(state.groundspeed_kt)},
                    {"ias", one_decimal(*state.ias_kt)},
                    {"tas", one_decimal(*state.tas_kt)},
                }}},
      {"status", JsonObject{{
                     {"bank", one_decimal(*state.bank_deg)},
                     {"turnrate", one_decimal(state.turn_rate_deg_s)},
                     {"magnetic_heading", one_decimal(magnetic_heading_deg)},
                     {"pitch", one_decimal(*state.pitch_deg)},
                     {"true_heading", one_decimal(*state.true_heading_deg)},
                     {"true_track", one_decimal(state.true_track_deg)},
                 }}},
  }};
  // The integer type makes these members print as 0, not 0.0.
  JsonObject system{{
      {"paused", std::int64_t{0}},
      {"slew", std::int64_t{0}},
      {"time", std::int64_t{utc_seconds_since_midnight(clock)}},
      {"tz_offset", std::int64_t{0}},
  }};
  return PayloadDocument{{
      {"platform", std::move(platform)},
      {"aircraft", std::move(aircraft)},
      {"system", std::move(system)},
  }};
}

}  // namespace corvanel

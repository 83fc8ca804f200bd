#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// The version text psx-sim gives in its welcome, that of the PSX it stands in for.
inline constexpr std::string_view SIM_VERSION_TEXT = "10.181 NG";

// The layout number psx-sim gives in its welcome.
inline constexpr int SIM_LAYOUT = 1;

// The variables whose values a PSX main server sends a new client before "load1", in this order.
inline constexpr std::array<std::string_view, 4> EARLY_VARIABLES = {"Qi138", "Qs440", "Qs439", "Qs450"};

// The highest Qi number whose value comes between "load1" and "load2"; the other values come
// between "load2" and "load3".
inline constexpr int LOAD1_LAST_QI = 31;

// What a PSX main server sends a new client before the live stream, in order: "id=CLIENT_ID",
// "version=" SIM_VERSION_TEXT, "layout=" SIM_LAYOUT, the lexicon (lexicon_line of every variable
// of all_variables(), in that order), the lines of `values` ("NAME=value") for EARLY_VARIABLES in
// that order, then situation_load_lines of the other lines of `values`. Lines without endings.
std::vector<std::string> welcome_lines(int client_id, const std::vector<std::string>& values, std::string_view metar);

// What a PSX main server sends every client when a situation is loaded, `values` ("NAME=value",
// in any order) arranged as PSX does: "load1", the values of Qi0 to Qi LOAD1_LAST_QI, "load2",
// the other Qi, every Qh, every Qs (each kind in ascending number), any line that names no such
// variable in the order given, "load3", and "metar=" with `metar`.
std::vector<std::string> situation_load_lines(const std::vector<std::string>& values, std::string_view metar);

}  // namespace corvanel::psx_sim

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// The version text psx-sim gives in its welcome.
inline constexpr std::string_view SIM_VERSION_TEXT = "10.181 NG psx-sim";

// The layout number psx-sim gives in its welcome.
inline constexpr int SIM_LAYOUT = 1;

// What a PSX main server sends a new client before the live stream, in order: "id=CLIENT_ID",
// "version=" SIM_VERSION_TEXT, "layout=" SIM_LAYOUT, the lexicon (lexicon_line of every variable
// of all_variables()), "load1", `start_up_lines` as they are, "load2", "load3" and "metar=" with
// `metar`. Lines without endings.
std::vector<std::string> welcome_lines(int client_id, const std::vector<std::string>& start_up_lines,
                                       std::string_view metar);

// What a PSX main server sends every client when a situation is loaded: "load1",
// `start_up_lines` (the values after the jump), "load2", "load3", "metar=" with `metar`.
std::vector<std::string> situation_load_lines(const std::vector<std::string>& start_up_lines, std::string_view metar);

}  // namespace corvanel::psx_sim

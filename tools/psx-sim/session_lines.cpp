#include "tools/psx-sim/session_lines.h"

#include "tools/psx-sim/variable_set.h"

namespace corvanel::psx_sim {

std::vector<std::string> welcome_lines(int client_id, const std::vector<std::string>& start_up_lines,
                                       std::string_view metar) {
  std::vector<std::string> lines = {"id=" + std::to_string(client_id), "version=" + std::string(SIM_VERSION_TEXT),
                                    "layout=" + std::to_string(SIM_LAYOUT)};
  for (const Variable& variable : all_variables()) lines.push_back(lexicon_line(variable));
  const std::vector<std::string> load = situation_load_lines(start_up_lines, metar);
  lines.insert(lines.end(), load.begin(), load.end());
  return lines;
}

std::vector<std::string> situation_load_lines(const std::vector<std::string>& start_up_lines, std::string_view metar) {
  std::vector<std::string> lines = {"load1"};
  lines.insert(lines.end(), start_up_lines.begin(), start_up_lines.end());
  lines.insert(lines.end(), {"load2", "load3", "metar=" + std::string(metar)});
  return lines;
}

}  // namespace corvanel::psx_sim

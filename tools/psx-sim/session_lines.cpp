#include "tools/psx-sim/session_lines.h"

#include <algorithm>
#include <iterator>
#include <tuple>

#include "tools/psx-sim/variable_set.h"

namespace corvanel::psx_sim {

namespace {

std::string_view name_of(std::string_view line) { return line.substr(0, line.find('=')); }

bool is_early(std::string_view line) {
  return std::find(EARLY_VARIABLES.begin(), EARLY_VARIABLES.end(), name_of(line)) != EARLY_VARIABLES.end();
}

// Where a value goes in a situation load: before "load2" or after it, then by kind (Qi, Qh, Qs,
// anything else) and number.
std::tuple<int, int, int> load_place(std::string_view line) {
  const VariableKind kind = kind_of(name_of(line));
  const bool before_load2 = kind.letter == 'i' && kind.number <= LOAD1_LAST_QI;
  const int kind_rank = kind.letter == 'i' ? 0 : kind.letter == 'h' ? 1 : kind.letter == 's' ? 2 : 3;
  return {before_load2 ? 0 : 1, kind_rank, kind_rank == 3 ? 0 : kind.number};
}

}  // namespace

std::vector<std::string> welcome_lines(int client_id, const std::vector<std::string>& values, std::string_view metar) {
  std::vector<std::string> lines = {"id=" + std::to_string(client_id), "version=" + std::string(SIM_VERSION_TEXT),
                                    "layout=" + std::to_string(SIM_LAYOUT)};
  for (const Variable& variable : all_variables()) lines.push_back(lexicon_line(variable));
  for (const std::string_view early : EARLY_VARIABLES) {
    for (const std::string& value : values) {
      if (name_of(value) == early) lines.push_back(value);
    }
  }
  std::vector<std::string> rest;
  std::copy_if(values.begin(), values.end(), std::back_inserter(rest), [](const std::string& value) { return !is_early(value); });
  const std::vector<std::string> load = situation_load_lines(rest, metar);
  lines.insert(lines.end(), load.begin(), load.end());
  return lines;
}

std::vector<std::string> situation_load_lines(const std::vector<std::string>& values, std::string_view metar) {
  std::vector<std::string> ordered = values;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return load_place(a) < load_place(b); });
  const auto load2 = std::find_if(ordered.begin(), ordered.end(),
                                  [](const std::string& value) { return std::get<0>(load_place(value)) == 1; });
  std::vector<std::string> lines = {"load1"};
  lines.insert(lines.end(), ordered.begin(), load2);
  lines.emplace_back("load2");
  lines.insert(lines.end(), load2, ordered.end());
  lines.insert(lines.end(), {"load3", "metar=" + std::string(metar)});
  return lines;
}

}  // namespace corvanel::psx_sim

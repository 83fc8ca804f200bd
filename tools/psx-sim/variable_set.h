#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// The variables psx-sim announces, like a PSX main server: Qh0 to Qh1199 (switches and small
// counts), Qi0 to Qi599 (whole numbers) and Qs0 to Qs799 (texts and ";"-separated lists). The six
// that the bridge reads are among them.
struct Variable {
  std::string name;       // "Qh17", "Qi271", "Qs121"
  std::string long_name;  // what the lexicon calls it, such as "FuelPumpAft2"
};

// Every variable, Qh first, then Qi, then Qs, each in ascending number. Built once, lives for the
// process.
const std::vector<Variable>& all_variables();

// Whether `name` is one of the six variables that carry the flight (Qs121, Qs483, Qi271, Qi219,
// Qs562, Qs118); psx-sim's flight model writes those, the background traffic the others.
bool is_flight_variable(std::string_view name);

// The lexicon line of `variable`: "L", its kind letter and number, "=", its long name, such as
// "Lh17=FuelPumpAft2".
std::string lexicon_line(const Variable& variable);

}  // namespace corvanel::psx_sim

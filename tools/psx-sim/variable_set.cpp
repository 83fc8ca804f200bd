#include "tools/psx-sim/variable_set.h"

#include <array>

namespace corvanel::psx_sim {

namespace {

using namespace std::string_view_literals;

constexpr int SWITCH_COUNT = 1200;
constexpr int NUMBER_COUNT = 600;
constexpr int TEXT_COUNT = 800;

constexpr std::array FLIGHT_VARIABLES = {
    std::pair{"Qs121"sv, "FlightPosAttitude"sv}, std::pair{"Qs483"sv, "AirDataCapt"sv},
    std::pair{"Qi271"sv, "GroundSpeedKt"sv},     std::pair{"Qi219"sv, "RadioHeightFt"sv},
    std::pair{"Qs562"sv, "AltimeterCapt"sv},     std::pair{"Qs118"sv, "XpdrDisplay"sv},
};

constexpr std::array SYSTEMS = {"Hyd"sv,  "Fuel"sv, "Elec"sv, "Bleed"sv, "Pack"sv, "Eng"sv,  "Apu"sv,
                                "Fire"sv, "Anti"sv, "Light"sv, "Door"sv, "Gear"sv, "Flap"sv, "Fmc"sv,
                                "Mcp"sv,  "Efis"sv, "Vhf"sv,  "Hf"sv,   "Tcas"sv, "Wxr"sv,  "Press"sv,
                                "Oxy"sv,  "Wiper"sv, "Brake"sv, "Trim"sv, "Cdu"sv, "Eicas"sv, "Irs"sv};

constexpr std::array PARTS = {"Pump"sv, "Valve"sv, "Switch"sv, "Light"sv, "Knob"sv, "Temp"sv, "Press"sv,
                              "Qty"sv,  "Flow"sv,  "Mode"sv,   "Selector"sv, "Annunc"sv, "Guard"sv, "Test"sv};

constexpr std::array SIDES = {"L"sv, "R"sv, "C"sv, "Fwd"sv, "Aft"sv, "Capt"sv, "Fo"sv, "Upr"sv, "Lwr"sv};

std::string invented_long_name(int serial) {
  std::string name(SYSTEMS[static_cast<std::size_t>(serial) % SYSTEMS.size()]);
  name += PARTS[static_cast<std::size_t>(serial / 7) % PARTS.size()];
  name += SIDES[static_cast<std::size_t>(serial / 3) % SIDES.size()];
  name += std::to_string(serial % 4 + 1);
  return name;
}

std::vector<Variable> build_variables() {
  std::vector<Variable> variables;
  int serial = 0;
  for (const auto& [prefix, count] : {std::pair{"Qh"sv, SWITCH_COUNT}, std::pair{"Qi"sv, NUMBER_COUNT},
                                      std::pair{"Qs"sv, TEXT_COUNT}}) {
    for (int number = 0; number < count; ++number, ++serial) {
      Variable variable{std::string(prefix) + std::to_string(number), invented_long_name(serial)};
      for (const auto& [name, long_name] : FLIGHT_VARIABLES) {
        if (variable.name == name) variable.long_name = long_name;
      }
      variables.push_back(std::move(variable));
    }
  }
  return variables;
}

}  // namespace

const std::vector<Variable>& all_variables() {
  static const std::vector<Variable> variables = build_variables();
  return variables;
}

bool is_flight_variable(std::string_view name) {
  for (const auto& [flight_name, long_name] : FLIGHT_VARIABLES) {
    if (name == flight_name) return true;
  }
  return false;
}

std::string lexicon_line(const Variable& variable) {
  return "L" + variable.name.substr(1) + "=" + variable.long_name;
}

}  // namespace corvanel::psx_sim

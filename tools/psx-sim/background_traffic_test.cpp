#include "tools/psx-sim/background_traffic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tools/psx-sim/session_lines.h"
#include "tools/psx-sim/variable_set.h"

namespace corvanel::psx_sim {
namespace {

std::string name_of(const std::string& line) { return line.substr(0, line.find('=')); }

TEST(VariableSetTest, NamesEveryVariableOnceWithTheFlightVariablesAmongThem) {
  std::set<std::string> names;
  int flight = 0;
  for (const Variable& variable : all_variables()) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name;
    EXPECT_FALSE(variable.long_name.empty());
    flight += is_flight_variable(variable.name) ? 1 : 0;
  }
  EXPECT_GT(names.size(), 2000u);
  EXPECT_EQ(flight, 6);
  EXPECT_FALSE(is_flight_variable("Qs1210"));
  EXPECT_EQ(lexicon_line(Variable{"Qh17", "FuelPumpAft2"}), "Lh17=FuelPumpAft2");
}

TEST(BackgroundTrafficTest, StartsWithAValueForEveryOtherVariable) {
  const BackgroundTraffic traffic(1);
  std::vector<std::string> expected;
  for (const Variable& variable : all_variables()) {
    if (!is_flight_variable(variable.name)) expected.push_back(variable.name);
  }
  std::vector<std::string> names;
  for (const std::string& line : traffic.current_lines()) names.push_back(name_of(line));
  EXPECT_EQ(names, expected);
}

// Over two simulated minutes: a few hundred lines a second, each variable at most once per call,
// some texts of thousands of characters, and the same lines again from the same seed.
TEST(BackgroundTrafficTest, StreamsAtRealisticVolumeAndRepeatsFromItsSeed) {
  BackgroundTraffic traffic(7);
  BackgroundTraffic twin(7);
  std::size_t lines = 0;
  std::size_t longest = 0;
  std::set<std::string> changed;
  constexpr double STEP_S = 0.1;
  constexpr int STEPS = 1200;
  for (int step = 0; step < STEPS; ++step) {
    const std::vector<std::string> batch = traffic.advance(STEP_S);
    ASSERT_EQ(batch, twin.advance(STEP_S)) << "step " << step;
    std::set<std::string> names;
    for (const std::string& line : batch) {
      EXPECT_TRUE(names.insert(name_of(line)).second) << line.substr(0, 40);
      EXPECT_FALSE(is_flight_variable(name_of(line)));
      longest = std::max(longest, line.size());
      changed.insert(name_of(line));
    }
    lines += batch.size();
  }
  const double per_second = static_cast<double>(lines) / (STEP_S * STEPS);
  EXPECT_GT(per_second, 150.0);
  EXPECT_LT(per_second, 600.0);
  EXPECT_GT(longest, 1500u);
  EXPECT_GT(changed.size(), 100u);
  EXPECT_TRUE(traffic.advance(0.0).empty());
}

TEST(BackgroundTrafficTest, ThePauseFlagIsOneOfItsVariables) {
  BackgroundTraffic traffic(3);
  const std::string on = traffic.set_paused(true);
  EXPECT_TRUE(on.ends_with("=1"));
  const std::vector<std::string> lines = traffic.current_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), on), lines.end());
  EXPECT_EQ(traffic.set_paused(false), name_of(on) + "=0");
}

TEST(SessionLinesTest, WelcomeAndSituationLoadInPsxOrder) {
  const std::vector<std::string> start_up = {"Qh1=0", "Qs121=1;2;3;4;5;6;7"};
  const std::vector<std::string> load = situation_load_lines(start_up, "EHAM 121325Z 24015KT");
  EXPECT_EQ(load, (std::vector<std::string>{"load1", "Qh1=0", "Qs121=1;2;3;4;5;6;7", "load2", "load3",
                                            "metar=EHAM 121325Z 24015KT"}));
  const std::vector<std::string> welcome = welcome_lines(4, start_up, "EHAM 121325Z 24015KT");
  ASSERT_EQ(welcome.size(), 3 + all_variables().size() + load.size());
  EXPECT_EQ(welcome[0], "id=4");
  EXPECT_EQ(welcome[1], "version=" + std::string(SIM_VERSION_TEXT));
  EXPECT_EQ(welcome[2], "layout=" + std::to_string(SIM_LAYOUT));
  EXPECT_EQ(welcome[3], lexicon_line(all_variables().front()));
  EXPECT_TRUE(std::equal(load.begin(), load.end(), welcome.end() - static_cast<long>(load.size())));
}

}  // namespace
}  // namespace corvanel::psx_sim

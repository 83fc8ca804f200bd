#include "observe/observe_command_line.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

struct Accepted {
  std::vector<std::string> arguments;
  bool json;
  std::optional<long> count;
  std::optional<double> timeout_s;
};

TEST(ObserveCommandLine, AcceptsEachOptionSeparateOrJoinedAndTakesTheLastValue) {
  const std::vector<Accepted> cases = {
      {{}, false, std::nullopt, std::nullopt},
      {{"--json"}, true, std::nullopt, std::nullopt},
      {{"--count", "3"}, false, 3, std::nullopt},
      {{"--count=1"}, false, 1, std::nullopt},
      {{"--timeout", "2.5"}, false, std::nullopt, 2.5},
      {{"--timeout=10"}, false, std::nullopt, 10.0},
      {{"--count", "2", "--json", "--timeout", "0.25", "--count=7"}, true, 7, 0.25},
  };
  for (const Accepted& c : cases) {
    const ObserveCommandLine outcome = parse_observe_arguments("corvanel-observe", c.arguments);
    ASSERT_TRUE(outcome.options) << testing::PrintToString(c.arguments) << outcome.standard_error;
    EXPECT_EQ(outcome.options->json, c.json);
    EXPECT_EQ(outcome.options->count, c.count);
    EXPECT_EQ(outcome.options->timeout_s, c.timeout_s);
    EXPECT_EQ(outcome.standard_output + outcome.standard_error, "");
  }
}

TEST(ObserveCommandLine, RefusesBadValuesWithStatus2AndTheReason) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--count", "0"}, "argument --count: expected a whole number from 1, not '0'"},
      {{"--count=-2"}, "argument --count: expected a whole number from 1, not '-2'"},
      {{"--count", "3x"}, "argument --count: expected a whole number from 1, not '3x'"},
      {{"--count", "99999999999999999999"}, "argument --count: expected a whole number from 1, not '99999999999999999999'"},
      {{"--count"}, "argument --count: expected one argument"},
      {{"--timeout", "0"}, "argument --timeout: expected seconds above 0, not '0'"},
      {{"--timeout=-1"}, "argument --timeout: expected seconds above 0, not '-1'"},
      {{"--timeout", "inf"}, "argument --timeout: expected seconds above 0, not 'inf'"},
      {{"--timeout", "nan"}, "argument --timeout: expected seconds above 0, not 'nan'"},
      {{"--timeout="}, "argument --timeout: expected seconds above 0, not ''"},
      {{"--json=1"}, "unrecognized argument: --json=1"},
      {{"extra"}, "unrecognized argument: extra"},
  };
  for (const auto& [arguments, message] : cases) {
    const ObserveCommandLine outcome = parse_observe_arguments("corvanel-observe", arguments);
    EXPECT_FALSE(outcome.options) << message;
    EXPECT_EQ(outcome.exit_status, 2) << message;
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error,
              "usage: corvanel-observe [--json] [--count N] [--timeout S] [-h] [--version]\n"
              "corvanel-observe: error: " + message + "\n");
  }
}

TEST(ObserveCommandLine, HelpAndVersionEndWithStatus0OnStandardOutput) {
  const ObserveCommandLine help = parse_observe_arguments("corvanel-observe", {"--count", "2", "-h"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.standard_output.find("--timeout S  stop with status 1"), std::string::npos);
  const ObserveCommandLine version = parse_observe_arguments("/usr/local/bin/corvanel-observe", {"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.standard_output, std::string("corvanel-observe ") + CORVANEL_VERSION + "\n");
}

}  // namespace
}  // namespace corvanel

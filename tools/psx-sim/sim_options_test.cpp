#include "tools/psx-sim/sim_options.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/psx-sim/flight_model.h"

namespace corvanel::psx_sim {
namespace {

using Arguments = std::vector<std::string_view>;

TEST(ParseCommandLineTest, DefaultsWithoutArguments) {
  const CommandLine parsed = parse_command_line({});
  ASSERT_EQ(parsed.action, CommandLine::Action::run);
  EXPECT_EQ(parsed.options.host, "127.0.0.1");
  EXPECT_EQ(parsed.options.port, 10747);
  EXPECT_EQ(parsed.options.rate_hz, 10.0);
  EXPECT_EQ(parsed.options.scenario, "default");
  EXPECT_FALSE(parsed.options.drop_after_s || parsed.options.silence_s || parsed.options.silence_every_s);
  EXPECT_FALSE(parsed.options.split_lines || parsed.options.crlf || parsed.options.noise);
}

TEST(ParseCommandLineTest, AcceptsEveryOption) {
  const CommandLine parsed = parse_command_line(
      {"--host", "::1", "--port=0", "--rate", "2.5", "--scenario", "dateline", "--drop-after", "3", "--silence",
       "1.5", "--silence-every=5", "--split-lines", "--crlf", "--noise"});
  ASSERT_EQ(parsed.action, CommandLine::Action::run) << parsed.error;
  EXPECT_EQ(parsed.options.host, "::1");
  EXPECT_EQ(parsed.options.port, 0);
  EXPECT_EQ(parsed.options.rate_hz, 2.5);
  EXPECT_EQ(parsed.options.scenario, "dateline");
  EXPECT_EQ(parsed.options.drop_after_s, 3.0);
  EXPECT_EQ(parsed.options.silence_s, 1.5);
  EXPECT_EQ(parsed.options.silence_every_s, 5.0);
  EXPECT_TRUE(parsed.options.split_lines && parsed.options.crlf && parsed.options.noise);
}

TEST(ParseCommandLineTest, AcceptsBoundaryValues) {
  for (const Arguments& arguments : {Arguments{"--port", "65535"}, Arguments{"--port", "0"},
                                     Arguments{"--rate", "1000"}, Arguments{"--rate", ".5"},
                                     Arguments{"--rate", "0.01"}, Arguments{"--scenario", "parked"}}) {
    EXPECT_EQ(parse_command_line(arguments).action, CommandLine::Action::run) << arguments[0] << " " << arguments[1];
  }
}

TEST(ParseCommandLineTest, RejectsWithAMessage) {
  for (const Arguments& arguments : {
           Arguments{"--port", "65536"},
           Arguments{"--port", "-1"},
           Arguments{"--port", ""},
           Arguments{"--port", "80x"},
           Arguments{"--port"},
           Arguments{"--rate", "0"},
           Arguments{"--rate", "1001"},
           Arguments{"--rate", "1e3"},
           Arguments{"--rate", "-5"},
           Arguments{"--rate", "."},
           Arguments{"--rate", "1,5"},
           Arguments{"--drop-after", "0"},
           Arguments{"--scenario", "moon"},
           Arguments{"--host", ""},
           Arguments{"--silence", "1"},
           Arguments{"--silence-every", "1"},
           Arguments{"--silence", "5", "--silence-every", "5"},
           Arguments{"--bogus"},
           Arguments{"--crlf=yes"},
           Arguments{"10747"},
       }) {
    const CommandLine parsed = parse_command_line(arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::fail) << arguments[0];
    EXPECT_FALSE(parsed.error.empty()) << arguments[0];
  }
}

TEST(ParseCommandLineTest, SpeaksLikeAPsxMainServerUnlessSwitchedOff) {
  struct Case {
    Arguments arguments;
    bool welcome;
    bool background;
    std::string_view ending;
  };
  for (const Case& c : {Case{{}, true, true, "\r\n"}, Case{{"--bare"}, false, false, "\n"},
                        Case{{"--bare", "--crlf"}, false, false, "\r\n"}, Case{{"--no-welcome"}, false, true, "\r\n"},
                        Case{{"--no-background"}, true, false, "\r\n"}, Case{{"--lf"}, true, true, "\n"},
                        Case{{"--crlf"}, true, true, "\r\n"}, Case{{"--replay", "f"}, false, true, "\r\n"},
                        Case{{"--replay", "f", "--lf"}, false, true, "\n"}}) {
    const CommandLine parsed = parse_command_line(c.arguments);
    ASSERT_EQ(parsed.action, CommandLine::Action::run) << parsed.error;
    EXPECT_EQ(parsed.options.sends_welcome(), c.welcome) << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.options.sends_background(), c.background) << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.options.line_ending(), c.ending) << testing::PrintToString(c.arguments);
  }
}

TEST(ParseCommandLineTest, AcceptsSessionEventsAndReplay) {
  const CommandLine events = parse_command_line(
      {"--reload-every", "30", "--pause", "2", "--pause-every=10", "--shutdown-after", "60.5"});
  ASSERT_EQ(events.action, CommandLine::Action::run) << events.error;
  EXPECT_EQ(events.options.reload_every_s, 30.0);
  EXPECT_EQ(events.options.pause_s, 2.0);
  EXPECT_EQ(events.options.pause_every_s, 10.0);
  EXPECT_EQ(events.options.shutdown_after_s, 60.5);
  EXPECT_FALSE(events.options.replay_path);

  const CommandLine replay = parse_command_line(
      {"--replay", "flight.psxrec", "--speed", "40", "--loop", "--port", "0", "--shutdown-after", "5", "--split-lines"});
  ASSERT_EQ(replay.action, CommandLine::Action::run) << replay.error;
  EXPECT_EQ(replay.options.replay_path, "flight.psxrec");
  EXPECT_EQ(replay.options.replay_speed, 40.0);
  EXPECT_TRUE(replay.options.replay_loop);
  EXPECT_EQ(parse_command_line({"--replay", "f"}).options.replay_speed, 1.0);
}

TEST(ParseCommandLineTest, RejectsSessionOptionsThatDoNotFit) {
  for (const Arguments& arguments : {
           Arguments{"--pause", "1"},
           Arguments{"--pause-every", "5"},
           Arguments{"--pause", "5", "--pause-every", "5"},
           Arguments{"--reload-every", "0"},
           Arguments{"--shutdown-after", "-1"},
           Arguments{"--crlf", "--lf"},
           Arguments{"--bare=1"},
           Arguments{"--speed", "2"},
           Arguments{"--loop"},
           Arguments{"--replay", ""},
           Arguments{"--replay", "f", "--speed", "0"},
           Arguments{"--replay", "f", "--speed", "10001"},
           Arguments{"--replay", "f", "--scenario", "parked"},
           Arguments{"--replay", "f", "--rate", "5"},
           Arguments{"--replay", "f", "--bare"},
           Arguments{"--replay", "f", "--reload-every", "5"},
           Arguments{"--replay", "f", "--noise"},
       }) {
    const CommandLine parsed = parse_command_line(arguments);
    EXPECT_EQ(parsed.action, CommandLine::Action::fail) << testing::PrintToString(arguments);
    EXPECT_FALSE(parsed.error.empty()) << testing::PrintToString(arguments);
  }
}

TEST(ParseCommandLineTest, HelpWinsWherever) {
  EXPECT_EQ(parse_command_line({"--help"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse_command_line({"--port", "0", "-h"}).action, CommandLine::Action::help);
  EXPECT_EQ(parse_command_line({"--bogus", "--help"}).action, CommandLine::Action::help);
}

TEST(UsageTextTest, ExplainsEveryOptionAndScenario) {
  const std::string usage = usage_text();
  for (const char* option : {"--host", "--port", "--rate", "--scenario", "--drop-after", "--silence",
                             "--silence-every", "--split-lines", "--crlf", "--noise", "--help", "--bare",
                             "--no-welcome", "--no-background", "--lf", "--reload-every", "--pause",
                             "--pause-every", "--shutdown-after", "--replay", "--speed", "--loop"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  for (const Scenario& scenario : all_scenarios()) {
    EXPECT_NE(usage.find(scenario.name + ": "), std::string::npos) << scenario.name;
  }
  EXPECT_TRUE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace corvanel::psx_sim

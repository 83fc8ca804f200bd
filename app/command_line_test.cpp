#include "app/command_line.h"

#include <gtest/gtest.h>

#include "common/settings.h"

namespace corvanel {
namespace {

TEST(CommandLine, AcceptsBothSpellingsDefaultsAndTheLastValue) {
  struct Case { std::vector<std::string> arguments; std::string host; int port; };
  const Case cases[] = {
      {{}, "127.0.0.1", 10747},
      {{"-ip", "psx.local"}, "psx.local", 10747},
      {{"--ip", "::1"}, "::1", 10747},
      {{"-port", "1"}, "127.0.0.1", 1},
      {{"--port", "65535"}, "127.0.0.1", 65535},
      {{"--port=10748", "-ip=10.0.0.2"}, "10.0.0.2", 10748},
      {{"-ip", "a", "-ip", "b", "-port", "5", "--port", "6"}, "b", 6},
      {{"-ip", "not a host!"}, "not a host!", 10747},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", c.arguments);
    ASSERT_TRUE(outcome.endpoint) << outcome.standard_error;
    EXPECT_EQ(outcome.endpoint->host, c.host);
    EXPECT_EQ(outcome.endpoint->port, c.port);
  }
}

TEST(CommandLine, HelpListsBothSpellingsAndTheDescription) {
  for (const char* option : {"-h", "--help"}) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", {"-port", "0", option});
    EXPECT_FALSE(outcome.endpoint);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
    for (const char* piece : {"usage: corvanel [-h] [-ip ADDRESS] [-port PORT]", "Corvanel for macOS",
                              "-h, --help", "-version, --version", "-ip ADDRESS, --ip ADDRESS",
                              "PSX TCP host address (default: 127.0.0.1)", "-port PORT, --port PORT",
                              "PSX TCP port (default: 10747)"}) {
      EXPECT_NE(outcome.standard_output.find(piece), std::string::npos) << piece;
    }
  }
}

TEST(CommandLine, VersionOrHelpWhicheverComesFirstEndsWithStatusZero) {
  const std::string version = "corvanel " + std::string(RELEASE_VERSION) + "\n";
  struct Case { std::vector<std::string> arguments; bool help; };
  const Case cases[] = {
      {{"--version"}, false},
      {{"-version"}, false},
      {{"-port", "0", "--version", "extra"}, false},
      {{"--version", "-h"}, false},
      {{"-h", "--version"}, true},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel-standin", c.arguments);
    EXPECT_FALSE(outcome.endpoint);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
    if (c.help) {
      EXPECT_NE(outcome.standard_output.find("Corvanel for macOS"), std::string::npos);
    } else {
      EXPECT_EQ(outcome.standard_output, version);
    }
  }
}

TEST(CommandLine, ErrorsGiveUsageAndMessageWithStatusTwo) {
  const std::string range = "-port must be between 1 and 65535.";
  struct Case { std::vector<std::string> arguments; std::string message; };
  const Case cases[] = {
      {{"-port", "0"}, range},
      {{"--port", "65536"}, range},
      {{"-port", "-5"}, range},
      {{"-port", "abc"}, "argument -port/--port: invalid int value: 'abc'"},
      {{"-port", "10.5"}, "argument -port/--port: invalid int value: '10.5'"},
      {{"-port", ""}, "argument -port/--port: invalid int value: ''"},
      {{"-ip"}, "argument -ip/--ip: expected one argument"},
      {{"--verbose"}, "unrecognized arguments: --verbose"},
      {{"--version=2"}, "unrecognized arguments: --version=2"},
      {{"extra"}, "unrecognized arguments: extra"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel-standin", c.arguments);
    EXPECT_FALSE(outcome.endpoint);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_EQ(outcome.standard_error, "usage: corvanel-standin [-h] [-ip ADDRESS] [-port PORT]\n"
                                      "corvanel-standin: error: " + c.message + "\n");
  }
}

TEST(CommandLine, LogOptionChoosesTheEventLogAndTakesNoValue) {
  EXPECT_FALSE(parse_arguments("corvanel", {}).log_events);
  const CommandLineOutcome logged = parse_arguments("corvanel", {"-port", "5", "--log"});
  ASSERT_TRUE(logged.endpoint);
  EXPECT_TRUE(logged.log_events);
  EXPECT_EQ(logged.endpoint->port, 5);
  for (const char* wrong : {"--log=yes", "-log"}) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", {wrong});
    EXPECT_EQ(outcome.exit_status, 2) << wrong;
    EXPECT_NE(outcome.standard_error.find(std::string("unrecognized arguments: ") + wrong),
              std::string::npos);
  }
  EXPECT_NE(parse_arguments("corvanel", {"--help"}).standard_output.find("\n  --log  "),
            std::string::npos);
}

}  // namespace
}  // namespace corvanel

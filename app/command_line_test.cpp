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

TEST(CommandLine, EfbOutputsAreOffByDefaultAndRepeatable) {
  const CommandLineOutcome plain = parse_arguments("corvanel", {});
  EXPECT_FALSE(plain.efb.enabled());
  EXPECT_EQ(plain.efb.callsign, "PSX");
  const CommandLineOutcome outcome = parse_arguments(
      "corvanel", {"--efb", "192.168.1.20", "--efb=ipad.local:4001", "--efb", "auto", "--xgps", "[::1]:49003",
                   "--xgps", "fe80::1", "--xgps", "10.0.0.2", "--callsign", "baw 12"});
  ASSERT_TRUE(outcome.endpoint) << outcome.standard_error;
  const EfbSettings& efb = outcome.efb;
  EXPECT_TRUE(efb.enabled());
  EXPECT_EQ(efb.gdl90_targets, (std::vector<UdpTarget>{{"192.168.1.20", 4000}, {"ipad.local", 4001}}));
  EXPECT_TRUE(efb.discover_gdl90_targets);
  EXPECT_EQ(efb.xgps_targets,
            (std::vector<UdpTarget>{{"::1", 49003}, {"fe80::1", 49002}, {"10.0.0.2", 49002}}));
  EXPECT_EQ(efb.callsign, "BAW 12");
  EXPECT_TRUE(parse_arguments("corvanel", {"--efb", "auto"}).efb.enabled());
}

TEST(CommandLine, RejectsMalformedEfbTargetsAndCallsigns) {
  struct Case { std::vector<std::string> arguments; std::string message; };
  const Case cases[] = {
      {{"--efb", "host:0"}, "argument --efb: expected HOST or HOST:PORT with a port within 1..65535: 'host:0'"},
      {{"--efb", "host:65536"}, "argument --efb: expected HOST or HOST:PORT with a port within 1..65535: 'host:65536'"},
      {{"--xgps", ":4000"}, "argument --xgps: expected HOST or HOST:PORT with a port within 1..65535: ':4000'"},
      {{"--xgps", "[::1"}, "argument --xgps: expected HOST or HOST:PORT with a port within 1..65535: '[::1'"},
      {{"--xgps", "host:x"}, "argument --xgps: expected HOST or HOST:PORT with a port within 1..65535: 'host:x'"},
      {{"--efb"}, "argument --efb: expected one argument"},
      {{"--callsign", "TOOLONG12"}, "argument --callsign: expected 1 to 8 letters, digits or spaces: 'TOOLONG12'"},
      {{"--callsign", "BA-1"}, "argument --callsign: expected 1 to 8 letters, digits or spaces: 'BA-1'"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", c.arguments);
    EXPECT_FALSE(outcome.endpoint);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.standard_error.find("corvanel: error: " + c.message + "\n"), std::string::npos)
        << outcome.standard_error;
  }
  const std::string help = parse_arguments("corvanel", {"-h"}).standard_output;
  for (const char* piece : {"--efb HOST[:PORT]", "--efb auto", "--xgps HOST[:PORT]", "--callsign NAME",
                            "(default port 4000)", "(default port 49002)", "63093"}) {
    EXPECT_NE(help.find(piece), std::string::npos) << piece;
  }
}

}  // namespace
}  // namespace corvanel

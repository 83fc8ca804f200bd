#include "app/command_line.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <map>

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
      // The request to find PSX, which the bridge takes as such (psx/find_psx.h).
      {{"-ip", "auto"}, "auto", 10747},
      {{"--ip=auto", "-port", "10748"}, "auto", 10748},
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
    for (const char* piece : {"usage: corvanel [-h] [-version] [-ip ADDRESS] [-port PORT] [--log] [--config FILE]\n"
                              "                [--efb HOST[:PORT] | --efb auto] [--xgps HOST[:PORT]] [--callsign NAME]\n",
                              "Corvanel for macOS",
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
    EXPECT_EQ(outcome.standard_error,
              "usage: corvanel-standin [-h] [-version] [-ip ADDRESS] [-port PORT] [--log] [--config FILE]\n"
              "                        [--efb HOST[:PORT] | --efb auto] [--xgps HOST[:PORT]] [--callsign NAME]\n"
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

// A system whose only file is `files` (path to text) and whose classification of numeric
// addresses is the real one, with 192.168.1.255 as the broadcast address of a local network.
CommandLineSystem system_with(std::map<std::string, std::string> files) {
  CommandLineSystem system;
  system.read_options_file = [files](const std::string& path) {
    const auto found = files.find(path);
    if (found == files.end()) return OptionsFileText{"", "No such file or directory"};
    return OptionsFileText{found->second, ""};
  };
  system.cast_of_host = [](const std::string& host) {
    in_addr local{};
    inet_pton(AF_INET, "192.168.1.255", &local);
    sockaddr_storage storage{};
    auto* inet = reinterpret_cast<sockaddr_in*>(&storage);
    auto* inet6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, host.c_str(), &inet->sin_addr) == 1) {
      inet->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, host.c_str(), &inet6->sin6_addr) == 1) {
      inet6->sin6_family = AF_INET6;
    } else {
      return AddressCast::unicast;
    }
    return address_cast(reinterpret_cast<const sockaddr&>(storage), {local});
  };
  return system;
}

TEST(OptionsFile, ReadsEveryOptionAndTheCommandLineWins) {
  struct Case {
    std::string file;
    std::vector<std::string> arguments;  // after --config corvanel.conf
    std::string host;
    int port;
    bool log;
    std::vector<UdpTarget> gdl90;
    bool discover;
    std::vector<UdpTarget> xgps;
    std::string callsign;
  };
  const Case cases[] = {
      {"", {}, "127.0.0.1", 10747, false, {}, false, {}, "PSX"},
      {"-ip auto\n", {}, "auto", 10747, false, {}, false, {}, "PSX"},
      {"# PSX on the PC in the study\n"
       "\n"
       "   # indented comment\n"
       "-ip 192.168.1.20\n"
       "--port=10748\n"
       "--log\n"
       "--efb auto\n"
       "--efb   192.168.1.31:4001  \n"
       "--xgps = [fe80::1]:49003\n"
       "\t--callsign MY JET\n",
       {}, "192.168.1.20", 10748, true, {{"192.168.1.31", 4001}}, true, {{"fe80::1", 49003}}, "MY JET"},
      {"\xef\xbb\xbf--ip psx.local\r\n--port 10749\r\n", {}, "psx.local", 10749, false, {}, false, {}, "PSX"},
      {"-ip a\n-ip b", {}, "b", 10747, false, {}, false, {}, "PSX"},
      {"-ip 192.168.1.20\n-port 1\n--callsign FILE\n--efb 10.0.0.5\n",
       {"-port", "2", "--ip=psx.local", "--callsign", "CLI", "--efb", "10.0.0.6"},
       "psx.local", 2, false, {{"10.0.0.5", 4000}, {"10.0.0.6", 4000}}, false, {}, "CLI"},
      {"-port 0\n", {"-port", "10747"}, "127.0.0.1", 10747, false, {}, false, {}, "PSX"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"--config", "corvanel.conf"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandLineOutcome outcome =
        parse_arguments("corvanel", arguments, system_with({{"corvanel.conf", c.file}}));
    ASSERT_TRUE(outcome.endpoint) << c.file << "\n" << outcome.standard_error;
    EXPECT_EQ(outcome.endpoint->host, c.host) << c.file;
    EXPECT_EQ(outcome.endpoint->port, c.port) << c.file;
    EXPECT_EQ(outcome.log_events, c.log) << c.file;
    EXPECT_EQ(outcome.efb.gdl90_targets, c.gdl90) << c.file;
    EXPECT_EQ(outcome.efb.discover_gdl90_targets, c.discover) << c.file;
    EXPECT_EQ(outcome.efb.xgps_targets, c.xgps) << c.file;
    EXPECT_EQ(outcome.efb.callsign, c.callsign) << c.file;
  }
  // The option may come anywhere on the command line, joined with "=" too; the file still goes
  // first.
  const CommandLineOutcome joined = parse_arguments(
      "corvanel", {"-ip", "cli.local", "--config=my.conf"}, system_with({{"my.conf", "-ip file.local\n"}}));
  ASSERT_TRUE(joined.endpoint);
  EXPECT_EQ(joined.endpoint->host, "cli.local");
}

TEST(OptionsFile, ABadLineNamesTheFileAndLineWithTheCommandLinesMessage) {
  struct Case { std::string file; std::string message; };
  const std::string large(OPTIONS_FILE_MAX_BYTES + 1, '#');
  const Case cases[] = {
      {"--log\n--verbose\n", "c.conf:2: unrecognized arguments: --verbose"},
      {"ip 192.168.1.20\n", "c.conf:1: unrecognized arguments: ip 192.168.1.20"},
      {"--\n", "c.conf:1: unrecognized arguments: --"},
      {"\n\n-ip\n", "c.conf:3: argument -ip/--ip: expected one argument"},
      {"--efb =\n", "c.conf:1: argument --efb: expected one argument"},
      {"--log yes\n", "c.conf:1: argument --log: expected no value"},
      {"--port ten\n", "c.conf:1: argument -port/--port: invalid int value: 'ten'"},
      {"# high\n--port 70000\n", "c.conf:2: -port must be between 1 and 65535."},
      {"--efb host:0\n", "c.conf:1: argument --efb: expected HOST or HOST:PORT with a port within 1..65535: 'host:0'"},
      {"--callsign \"MY JET\"\n", "c.conf:1: argument --callsign: expected 1 to 8 letters, digits or spaces: '\"MY JET\"'"},
      {"--config other.conf\n", "c.conf:1: --config cannot be used inside an options file"},
      {"--help\n", "c.conf:1: --help belongs on the command line, not in an options file"},
      {"-version\n", "c.conf:1: -version belongs on the command line, not in an options file"},
      {"-ip a\x1b[2Jb\n", "c.conf:1: control character \\x1b in the line: an options file holds text"},
      {"# ok\n\x7f\x45LF\x02\x01\n", "c.conf:2: control character \\x7f in the line: an options file holds text"},
      {std::string("-ip a\0b", 7), "c.conf:1: control character \\x00 in the line: an options file holds text"},
      {"-ip caf\xe9\n", "c.conf:1: the line is no UTF-8 text"},
      {large, "argument --config: 'c.conf' is larger than 64 KiB: is it an options file?"},
      {"--efb 255.255.255.255\n", "c.conf:1: argument --efb: '255.255.255.255' is a broadcast address, "
                                 "and Corvanel never broadcasts: give the EFB device's own address "
                                 "(or --efb auto for an app that announces itself: ForeFlight, Enroute "
                                 "Flight Navigation)"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome =
        parse_arguments("corvanel", {"--config", "c.conf"}, system_with({{"c.conf", c.file}}));
    EXPECT_FALSE(outcome.endpoint) << c.message;
    EXPECT_EQ(outcome.exit_status, 2) << c.message;
    EXPECT_EQ(outcome.standard_output, "");
    EXPECT_NE(outcome.standard_error.find("\ncorvanel: error: " + c.message + "\n"), std::string::npos)
        << outcome.standard_error;
  }
  // A file of exactly the largest size is read.
  EXPECT_TRUE(parse_arguments("corvanel", {"--config", "c.conf"},
                              system_with({{"c.conf", std::string(OPTIONS_FILE_MAX_BYTES, '\n')}}))
                  .endpoint);
}

TEST(OptionsFile, AMissingFileOrASecondConfigIsAnErrorWhileHelpSkipsTheFile) {
  struct Case { std::vector<std::string> arguments; std::string message; };
  const Case cases[] = {
      {{"--config", "missing.conf"}, "argument --config: cannot read 'missing.conf': No such file or directory"},
      {{"--config", "odd\x1b.conf"}, "argument --config: cannot read 'odd\\x1b.conf': No such file or directory"},
      {{"--config"}, "argument --config: expected one argument"},
      {{"--config", "a.conf", "--config=a.conf"}, "argument --config: expected only once"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", c.arguments, system_with({{"a.conf", ""}}));
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.standard_error.find("corvanel: error: " + c.message + "\n"), std::string::npos)
        << outcome.standard_error;
  }
  CommandLineSystem unread;
  unread.read_options_file = [](const std::string& path) -> OptionsFileText {
    ADD_FAILURE() << "read " << path;
    return {};
  };
  for (const char* exit_option : {"--help", "--version"}) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", {"--config", "x.conf", exit_option}, unread);
    EXPECT_EQ(outcome.exit_status, 0);
    EXPECT_EQ(outcome.standard_error, "");
  }
}

TEST(CommandLine, RefusesBroadcastAndMulticastEfbTargets) {
  struct Case { std::vector<std::string> arguments; std::string message; };
  const Case cases[] = {
      {{"--efb", "255.255.255.255"}, "argument --efb: '255.255.255.255' is a broadcast address, and Corvanel "
                                     "never broadcasts: give the EFB device's own address (or --efb auto for "
                                     "an app that announces itself: ForeFlight, Enroute Flight Navigation)"},
      {{"--xgps", "255.255.255.255:49002"}, "argument --xgps: '255.255.255.255' is a broadcast address, and "
                                            "Corvanel never broadcasts: give the EFB device's own address"},
      {{"--efb", "192.168.1.255"}, "argument --efb: '192.168.1.255' is the broadcast address of a local network"},
      {{"--xgps", "224.0.0.1"}, "argument --xgps: '224.0.0.1' is a multicast address"},
      {{"--xgps", "239.255.255.250:1900"}, "argument --xgps: '239.255.255.250' is a multicast address"},
      {{"--efb", "[ff02::1]:4000"}, "argument --efb: 'ff02::1' is a multicast address"},
      {{"--efb", "ff05::fb"}, "argument --efb: 'ff05::fb' is a multicast address"},
      {{"--efb", "::ffff:224.0.0.251"}, "argument --efb: '::ffff:224.0.0.251' is a multicast address"},
  };
  for (const Case& c : cases) {
    const CommandLineOutcome outcome = parse_arguments("corvanel", c.arguments, system_with({}));
    EXPECT_FALSE(outcome.endpoint);
    EXPECT_EQ(outcome.exit_status, 2);
    EXPECT_NE(outcome.standard_error.find("corvanel: error: " + c.message), std::string::npos)
        << outcome.standard_error;
  }
  const CommandLineOutcome single = parse_arguments(
      "corvanel", {"--efb", "192.168.1.31", "--efb", "255.255.255.254", "--xgps", "223.255.255.255", "--xgps",
                   "fe80::1", "--efb", "ipad.local", "--efb", "192.168.2.255"},
      system_with({}));
  EXPECT_TRUE(single.endpoint) << single.standard_error;
}

TEST(CommandLine, HelpSendsEachEfbAppToTheFormItReads) {
  const std::string help = parse_arguments("corvanel", {"--help"}).standard_output;
  const std::size_t efb = help.find("\n  --efb HOST[:PORT]");
  const std::size_t xgps = help.find("\n  --xgps HOST[:PORT]");
  const std::size_t callsign = help.find("\n  --callsign NAME");
  ASSERT_NE(efb, std::string::npos);
  ASSERT_NE(xgps, std::string::npos);
  ASSERT_NE(callsign, std::string::npos);
  const std::string efb_entry = help.substr(efb, xgps - efb);
  const std::string xgps_entry = help.substr(xgps, callsign - xgps);
  // GDL90 for every app that takes it; XGPS only for those that take nothing else.
  for (const char* app : {"ForeFlight", "Garmin Pilot", "SkyDemon", "Enroute"}) {
    EXPECT_NE(efb_entry.find(app), std::string::npos) << app;
    EXPECT_EQ(xgps_entry.find(app), std::string::npos) << app;
  }
  EXPECT_NE(help.find("one form per device"), std::string::npos);
  EXPECT_NE(help.find("--config FILE"), std::string::npos);
}

}  // namespace
}  // namespace corvanel

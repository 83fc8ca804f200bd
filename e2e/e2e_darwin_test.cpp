// The shipped macOS programs, run: the universal tarball's corvanel (through its link into
// Corvanel.app), corvanel-observe, psx-record and corvanel-agent, started inside the Darwin
// userland with its dyld, Apple's open-source C library and CoreFoundation, its distributed
// notification center and its launchd. PSX (the fake server, psx-sim) and the EFB apps (UDP
// listeners) stay on this machine, on loopback, which the container shares; corvanel-observe
// inside the container witnesses what ZedOdor would receive, and corvanel-standin here is the
// Linux build the payloads are held against. Skipped unless CORVANEL_E2E_DARWIN_PRODUCT names the
// unpacked tarball, as the darwin stage of scripts/test sets it.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/expected_panels.h"
#include "e2e/fake_psx_server.h"
#include "e2e/gdl90_frames.h"
#include "e2e/inherited_variables.h"
#include "e2e/monotonic_seconds.h"
#include "e2e/program_host.h"
#include "e2e/psx_script.h"
#include "e2e/psx_sim_run.h"
#include "e2e/pty_process.h"
#include "e2e/replay_judge.h"
#include "e2e/standin_session.h"
#include "e2e/terminal_screen.h"
#include "e2e/udp_listener.h"
#include "e2e/unanswered_port.h"

namespace corvanel::e2e {
namespace {

// Generous: every program starts through the container's launcher.
constexpr double WAIT_S = 15.0;
constexpr double STOP_S = 5.0;
constexpr int DISCOVERY_PORT = 63093;

using Environment = std::vector<std::pair<std::string, std::string>>;

const ProgramHost& darwin() {
  static const ProgramHost host = ProgramHost::from_environment();
  return host;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool exited_with(const std::optional<ExitStatus>& status, int code) {
  return status && status->exited && status->code == code;
}

bool wait_for_text(const PtyProcess& process, const std::string& piece, double timeout_s = WAIT_S) {
  return process.wait_for_output([&](const std::string& out) { return contains(out, piece); }, timeout_s);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A payload text with the value of its "time" member, the time of day of the post, left out.
std::string without_time(const std::string& payload) {
  const std::string key = "\"time\":";
  const std::size_t at = payload.find(key);
  if (at == std::string::npos) return payload;
  return payload.substr(0, at + key.size()) + payload.substr(payload.find(',', at));
}

// The UTC time of day now, in whole seconds.
long utc_seconds_of_day() { return static_cast<long>(std::time(nullptr) % 86400); }

// The seconds between two times of day, across midnight too.
long seconds_apart(long a, long b) {
  const long apart = std::labs(a - b) % 86400;
  return std::min(apart, 86400 - apart);
}

// A time zone far from UTC and a locale that writes decimal commas, in which the program must
// still write UTC and decimal points. (The container's C library reads POSIX TZ texts; it finds
// no zone files.)
const Environment FAR_FROM_UTC = {{"TZ", "IST-5:30"}, {"LC_ALL", "de_DE.UTF-8"}, {"LANG", "de_DE.UTF-8"}};

class Darwin : public testing::Test {
 protected:
  void SetUp() override {
    if (!darwin().is_darwin()) {
      GTEST_SKIP() << "no Darwin userland: CORVANEL_E2E_DARWIN_PRODUCT names no unpacked macOS "
                      "tarball (the darwin stage of scripts/test sets it)";
    }
    char folder[] = "/tmp/corvanel-darwin-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
  }

  void TearDown() override {
    if (folder_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // The product's program `name`, inside the container, in a pseudo-terminal of
  // `terminal_columns` (its output on a pipe unless `output_on_terminal`).
  std::unique_ptr<PtyProcess> start(const std::string& name, const std::vector<std::string>& arguments,
                                    Environment environment = {}, bool output_on_terminal = true,
                                    int terminal_columns = 120) {
    environment.emplace_back("TERM", "xterm");
    return std::make_unique<PtyProcess>(ProcessOptions{.program = darwin().product_program(name),
                                                       .arguments = arguments,
                                                       .environment = environment,
                                                       .terminal_columns = terminal_columns,
                                                       .terminal_rows = 40,
                                                       .output_on_terminal = output_on_terminal,
                                                       .host = darwin()});
  }

  // corvanel against 127.0.0.1:`port`, 80 columns wide, with `more` arguments after the port.
  std::unique_ptr<PtyProcess> start_bridge(int port, std::vector<std::string> more = {}, Environment environment = {},
                                           bool output_on_terminal = true) {
    std::vector<std::string> arguments = {"-port", std::to_string(port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    environment.emplace_back("COLUMNS", "80");
    return start("corvanel", arguments, std::move(environment), output_on_terminal);
  }

  // corvanel-observe --json, once it has had a second to register with the distributed center
  // (nothing shows the registration, as on a Mac).
  std::unique_ptr<PtyProcess> start_witness() {
    auto witness = start("corvanel-observe", {"--json"}, {}, false);
    ::sleep(1);
    return witness;
  }

  std::string folder_;
};

// The minimum macOS (LC_BUILD_VERSION's minos, as "major.minor") of each slice of the
// universal Mach-O file at `path`, by CPU type; empty when it is no such file.
std::vector<std::pair<std::uint32_t, std::string>> minimum_macos_of_slices(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto word = [&](std::size_t at, bool big) -> std::uint32_t {
    if (at + 4 > bytes.size()) return 0;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(big ? i : 3 - i)]);
      value = value << 8 | byte;
    }
    return value;
  };
  constexpr std::uint32_t FAT_MAGIC = 0xCAFEBABE, MACHO_64_MAGIC = 0xFEEDFACF, LC_BUILD_VERSION = 0x32,
                          PLATFORM_MACOS = 1;
  std::vector<std::pair<std::uint32_t, std::string>> slices;
  if (word(0, true) != FAT_MAGIC) return slices;
  for (std::uint32_t i = 0, count = word(4, true); i < count && i < 8; ++i) {
    const std::size_t arch = 8 + 20 * static_cast<std::size_t>(i);
    const std::uint32_t cpu = word(arch, true);
    const std::size_t slice = word(arch + 8, true);
    std::string minos = "none";
    if (word(slice, false) == MACHO_64_MAGIC) {
      std::size_t command = slice + 32;
      for (std::uint32_t c = 0, commands = word(slice + 16, false); c < commands; ++c) {
        const std::uint32_t size = word(command + 4, false);
        if (word(command, false) == LC_BUILD_VERSION && word(command + 8, false) == PLATFORM_MACOS) {
          const std::uint32_t version = word(command + 12, false);
          minos = std::to_string(version >> 16) + "." + std::to_string(version >> 8 & 0xFF);
        }
        if (size == 0) break;
        command += size;
      }
    }
    slices.emplace_back(cpu, minos);
  }
  return slices;
}

TEST_F(Darwin, TheProgramsAreUniversalForMacOsElevenAndRunAsDarwinPrograms) {
  constexpr std::uint32_t CPU_X86_64 = 0x01000007, CPU_ARM64 = 0x0100000C;
  const auto [named, system] = darwin().run_shell("uname -s; sw_vers -productVersion", WAIT_S);
  ASSERT_EQ(named, 0);
  EXPECT_TRUE(system.starts_with("Darwin\n11.")) << system;
  for (const std::string program : {"corvanel", "corvanel-observe", "psx-record"}) {
    SCOPED_TRACE(program);
    EXPECT_EQ(minimum_macos_of_slices(darwin().product_program(program)),
              (std::vector<std::pair<std::uint32_t, std::string>>{{CPU_X86_64, "11.0"}, {CPU_ARM64, "11.0"}}));
    const auto run = start(program, {program == "psx-record" ? "--help" : "--version"}, {}, false);
    EXPECT_TRUE(exited_with(run->wait_for_exit(WAIT_S), 0)) << run->error_output();
    EXPECT_FALSE(contains(run->output() + run->error_output(), "must run on macOS"));
  }
}

// One post of a fresh state, made of the example aircraft with the position sample `position`.
struct NumberCase {
  std::string name;
  std::string position;              // a Qs121 line with its line feed
  std::vector<std::string> written;  // pieces the payload must hold, so the case means what it says
};

std::string position_line(const std::string& pitch, const std::string& bank, const std::string& heading_rad,
                          const std::string& altitude, const std::string& latitude_rad,
                          const std::string& longitude_rad) {
  return "Qs121=" + pitch + ";" + bank + ";" + heading_rad + ";" + altitude + ";471200;" + latitude_rad + ";" +
         longitude_rad + "\n";
}

TEST_F(Darwin, EveryNumberEdgeCaseIsPostedAsTheLinuxBuildPostsIt) {
  const std::vector<NumberCase> cases = {
      {"small latitudes in exponent notation",
       position_line("4293.50995990605", "-1797.6891295541593", "4.68446371235278", "36998600",
                     "8.726646259971648e-07", "-2.0943951023931955e-07"),
       {R"("latitude":5e-05)", R"("longitude":-1.2e-05)"}},
      {"negative zero and a heading of 360.0",
       position_line("4293.50995990605", "-69.81317007977319", "6.2824871754787885", "36998600",
                     "-6.981317007977318e-09", "0.0000017453292519943296"),
       {R"("latitude":-0.0)", R"("bank":-0.0)", R"("true_heading":360.0)", R"("longitude":0.0001)"}},
      {"long digit strings and exponents in what PSX sends",
       position_line("4293.509959906050000000000000000000000000001", "-1.7976891295541593e3",
                     "4.6844637123527800000000000000000000000000000000000000000000001", "3.69986e7",
                     "0.91302536494953370000000000000000000000000000000000000000001", "-3.498948817935632E-1"),
       {R"("true":36998.6)", R"("latitude":52.3125)", R"("longitude":-20.0475)"}},
      {"altitudes in exponent notation",
       position_line("4293.50995990605", "-1797.6891295541593", "4.68446371235278", "15000000000000000000",
                     "0.9130253649495337", "-0.3498948817935632"),
       {R"("true":1.5e+16)"}},
  };
  const auto witness = start_witness();
  std::size_t compared = 0;
  for (const NumberCase& tested : cases) {
    SCOPED_TRACE(tested.name);
    const std::string block = std::string(OTHER_LINES) + std::string(AIRSPEED_LINE) + tested.position;

    StandinSession linux_bridge;
    ASSERT_TRUE(linux_bridge.wait_for_registration(0, WAIT_S));
    ASSERT_TRUE(linux_bridge.server().send(block));
    ASSERT_TRUE(linux_bridge.wait_for_posts(1, WAIT_S));
    const std::string linux_payload = linux_bridge.log().posted_payloads().front();
    EXPECT_TRUE(exited_with(linux_bridge.interrupt_and_wait().status, 0));
    for (const std::string& piece : tested.written) EXPECT_TRUE(contains(linux_payload, piece)) << linux_payload;

    const std::size_t witnessed_before = lines_of(witness->output()).size();
    FakePsxServer server;
    const auto bridge = start_bridge(server.port(), {}, FAR_FROM_UTC);
    ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
    ASSERT_TRUE(server.send(block));
    ASSERT_TRUE(witness->wait_for_output(
        [&](const std::string& out) { return lines_of(out).size() >= witnessed_before + 2; }, WAIT_S))
        << bridge->output() << bridge->error_output();
    bridge->interrupt();
    ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
    const std::vector<std::string> witnessed = lines_of(witness->output());
    for (std::size_t i = witnessed_before; i < witnessed.size(); ++i) {
      EXPECT_EQ(without_time(witnessed[i]), without_time(linux_payload));
      const std::size_t time_at = witnessed[i].find("\"time\":");
      ASSERT_NE(time_at, std::string::npos) << witnessed[i];
      EXPECT_LE(seconds_apart(std::atol(witnessed[i].c_str() + time_at + 7), utc_seconds_of_day()), 10)
          << "the post's time of day is not UTC: " << witnessed[i];
      ++compared;
    }
  }
  witness->send_signal(SIGTERM);
  EXPECT_TRUE(exited_with(witness->wait_for_exit(STOP_S), 0)) << witness->error_output();
  std::cout << "darwin: " << compared << " payloads of the number cases compared with the Linux build's\n";
}

TEST_F(Darwin, PostsComeTwiceASecondWhilePsxStreams) {
  const auto witness = start_witness();
  PsxSimRun sim({}, 0, WAIT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  const auto bridge = start_bridge(sim.port(), {"--log"}, {}, false);
  ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output();
  const auto line_count = [](const std::string& out) { return std::count(out.begin(), out.end(), '\n'); };
  std::vector<double> arrivals;
  long seen = line_count(witness->output());
  const double until = monotonic_seconds() + 6.0;
  while (monotonic_seconds() < until) {
    if (witness->wait_for_output([&](const std::string& out) { return line_count(out) > seen; },
                                 until - monotonic_seconds())) {
      arrivals.push_back(monotonic_seconds());
      seen = line_count(witness->output());
    }
  }
  bridge->interrupt();
  EXPECT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
  // A post once half a second has passed, at the first block of PSX's lines after that (psx-sim
  // sends the position ten times a second): 0.5 to 0.6 s apart, as the Linux build posts. The
  // relay out of the container blurs each arrival a little, and on a machine of two cores the
  // container now and then stalls for a second or two (7 posts in 6 s, the median spacing
  // 566 ms), so the spacing is judged by its median, and the count only bounds it: never more
  // than 0.5 s apart allows, and enough posts for a median.
  EXPECT_GE(arrivals.size(), 6u);
  EXPECT_LE(arrivals.size(), 13u);
  std::vector<double> spacings;
  for (std::size_t i = 1; i < arrivals.size(); ++i) spacings.push_back(arrivals[i] - arrivals[i - 1]);
  ASSERT_FALSE(spacings.empty());
  std::sort(spacings.begin(), spacings.end());
  const double median_s = spacings[spacings.size() / 2];
  EXPECT_GT(median_s, 0.45);
  EXPECT_LT(median_s, 0.65);
  std::cout << "darwin: " << arrivals.size() << " posts in 6 s while PSX streams, median spacing "
            << static_cast<int>(median_s * 1000) << " ms\n";
}

// -ip auto finds psx-sim on this Mac, the search's first step, so that nothing else is asked (the
// container shares this machine's network), and remembers the address in the user's caches,
// ~/Library/Caches/Corvanel/, where it writes nothing else.
TEST_F(Darwin, IpAutoFindsPsxOnThisMacAndRemembersItInTheUsersCaches) {
  PsxSimRun sim({}, 0, WAIT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  const std::string home = folder_ + "/home";
  std::filesystem::create_directories(home);
  const auto bridge = start_bridge(sim.port(), {"-ip", "auto", "--log"},
                                   {{"HOME", darwin().path_inside(home)}}, false);
  ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output() << bridge->error_output();
  const std::string output = bridge->output();
  EXPECT_TRUE(contains(output, "PSX found at 127.0.0.1\n")) << output;
  EXPECT_TRUE(contains(output, "Connected (127.0.0.1:" + std::to_string(sim.port()) + ")\n")) << output;
  EXPECT_FALSE(contains(output, "No PSX")) << output;
  bridge->interrupt();
  EXPECT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
  const std::string caches = home + "/Library/Caches/Corvanel";
  std::ifstream cached(caches + "/psx-address");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(cached)), std::istreambuf_iterator<char>()), "127.0.0.1\n");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(caches)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"psx-address"});
  std::cout << "darwin: -ip auto found psx-sim on this Mac; cache " << caches << "/psx-address\n";
}

// How wide the panel is for a COLUMNS value (or none) and a terminal of some width.
struct PanelWidth {
  std::optional<std::string> columns;
  int terminal_columns;
  int box_width;
};

TEST_F(Darwin, ThePanelTakesItsWidthClearsRedrawsInPlaceAndCtrlCEndsBelowIt) {
  for (const PanelWidth& width : {PanelWidth{"62", 120, 60}, PanelWidth{"100", 120, 88},
                                  PanelWidth{std::nullopt, 70, 68}}) {
    SCOPED_TRACE("COLUMNS " + width.columns.value_or("unset") + ", terminal " +
                 std::to_string(width.terminal_columns));
    FakePsxServer server;
    Environment environment;
    if (width.columns) environment.emplace_back("COLUMNS", *width.columns);
    const auto bridge =
        start("corvanel", {"-port", std::to_string(server.port())}, environment, true, width.terminal_columns);
    ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
    ASSERT_TRUE(server.send(example_aircraft_block()));
    const std::string redraw = "\x1b[9A\r";
    ASSERT_TRUE(bridge->wait_for_output(
        [&](const std::string& output) {
          const std::size_t at = output.find(redraw);
          return at != std::string::npos && std::count(output.begin() + at, output.end(), '\n') >= 9;
        },
        WAIT_S))
        << bridge->output();
    const std::string connected = "Connected (" + endpoint_text("127.0.0.1", server.port()) + ")";
    const TerminalScreen screen(bridge->output());
    EXPECT_EQ(joined(with_clock_texts_masked(screen.lines())),
              joined(expected_live_block(width.box_width, connected, "Posting notifications HH:MM:SSz",
                                         EXAMPLE_DATA_LINES)));
    // `clear` before the connecting panel, the connected one and the first post; none for the redraw.
    EXPECT_EQ(screen.erase_count(), 3u);

    bridge->type_interrupt();
    ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
    // Below the panel an empty line, where the terminal echoes the typed "^C", then "Stopped.".
    const std::vector<std::string> stopped = TerminalScreen(bridge->output()).lines();
    const std::vector<std::string> panel = screen.lines();
    ASSERT_EQ(stopped.size(), panel.size() + 2) << joined(stopped);
    EXPECT_EQ(std::vector<std::string>(stopped.begin(), stopped.begin() + static_cast<long>(panel.size())), panel);
    EXPECT_TRUE(stopped[panel.size()] == "" || stopped[panel.size()] == "^C") << stopped[panel.size()];
    EXPECT_EQ(stopped.back(), "Stopped.");
    EXPECT_EQ(bridge->error_output(), "");
  }
}

// A stage of the bridge's life in which it is stopped.
enum class Stage { connecting, waiting, posting };

TEST_F(Darwin, EachSignalInEachStageStopsWithStatusZeroAndExitToAHeldConnection) {
  std::ostringstream latencies;
  for (const Stage stage : {Stage::connecting, Stage::waiting, Stage::posting}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      const std::string name = std::string(stage == Stage::connecting ? "connecting"
                                            : stage == Stage::waiting  ? "waiting"
                                                                       : "posting") +
                               " " + strsignal(signal_number);
      SCOPED_TRACE(name);
      FakePsxServer server;
      UnansweredPort refusing(false);
      UnansweredPort silent(true);
      const int port = stage == Stage::posting ? server.port() : stage == Stage::waiting ? refusing.port() : silent.port();
      const auto bridge = start_bridge(port, {"--log"}, FAR_FROM_UTC, false);
      const std::string endpoint = endpoint_text("127.0.0.1", port);
      if (stage == Stage::connecting) {
        ASSERT_TRUE(wait_for_text(*bridge, "Connecting to " + endpoint)) << bridge->output();
      } else if (stage == Stage::waiting) {
        // A PSX that refuses, with the reason shown.
        ASSERT_TRUE(wait_for_text(*bridge, "Waiting for " + endpoint + " (refused: is PSX's network server on?)"))
            << bridge->output();
      } else {
        ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
        ASSERT_TRUE(server.send(example_aircraft_block()));
        ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output();
      }
      const double sent = bridge->send_signal(signal_number);
      ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->output() << bridge->error_output();
      latencies << " " << name << " " << static_cast<int>((bridge->exited_at_s() - sent) * 1000) << " ms;";
      EXPECT_TRUE(bridge->output().ends_with("Stopped.\n")) << bridge->output();
      // Each event line begins with the UTC date and time.
      char utc_hour[32];
      const std::time_t now = std::time(nullptr);
      std::strftime(utc_hour, sizeof utc_hour, "%Y-%m-%dT%H:", std::gmtime(&now));
      EXPECT_TRUE(bridge->output().starts_with(utc_hour) || seconds_apart(utc_seconds_of_day(), 0) < 60)
          << bridge->output();
      EXPECT_FALSE(contains(bridge->error_output(), "This script must run on macOS.")) << bridge->error_output();
      EXPECT_EQ(bridge->error_output(), "");
      if (stage == Stage::posting) {
        const auto received = server.received_once_all_closed(STOP_S);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(*received, std::vector<std::string>{std::string(REGISTRATION) + std::string(EXIT_LINE)});
      }
    }
  }
  std::cout << "darwin: stop times inside the container:" << latencies.str() << "\n";
}

// Output that cannot drain, and a terminal that goes away.
enum class Stall { terminal_stopped, window_closed };

TEST_F(Darwin, AStalledTerminalOrAClosedWindowStillStopsAtOnceAndTakesLeaveOfPsx) {
  for (const Stall stall : {Stall::terminal_stopped, Stall::window_closed}) {
    SCOPED_TRACE(stall == Stall::terminal_stopped ? "output stopped with Ctrl-S, then SIGTERM" : "window closed");
    FakePsxServer server;
    const auto bridge = start_bridge(server.port());
    ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
    ASSERT_TRUE(server.send(example_aircraft_block()));
    ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output();
    double stop_started = 0.0;
    if (stall == Stall::terminal_stopped) {
      bridge->stop_terminal_output();
      ::sleep(2);  // redraws pile up behind the stopped terminal
      stop_started = bridge->send_signal(SIGTERM);
    } else {
      stop_started = bridge->hang_up();
    }
    const auto status = bridge->wait_for_exit(STOP_S);
    ASSERT_TRUE(status.has_value());
    if (stall == Stall::terminal_stopped) {
      EXPECT_TRUE(exited_with(status, 0)) << bridge->error_output();
    } else {
      // The launcher loses the terminal too and ends at once ("ioctl: Input/output error"),
      // without the program's status; what the program did shows at PSX and in the process list.
      const auto [listed, processes] = darwin().run_shell("ps -ax -o command", WAIT_S);
      EXPECT_EQ(listed, 0);
      EXPECT_FALSE(contains(processes, "Corvanel.app")) << processes;
    }
    const auto received = server.received_once_all_closed(STOP_S);
    ASSERT_TRUE(received.has_value());
    std::cout << "darwin: " << (stall == Stall::terminal_stopped ? "stalled terminal" : "closed window")
              << ": PSX's connection closed "
              << static_cast<int>((server.connections().front().peer_closed_at_s - stop_started) * 1000)
              << " ms after the stop began\n";
    EXPECT_EQ(*received, std::vector<std::string>{std::string(REGISTRATION) + std::string(EXIT_LINE)});
  }
}

// Whether process `pid` of the container runs: ended, or ended and not yet reaped (this launchd
// leaves the orphans it inherits as zombies), is not running.
bool runs_inside(long pid) {
  const auto [listed, state] = darwin().run_shell("ps -o stat= -p " + std::to_string(pid), WAIT_S);
  return listed == 0 && !state.empty() && state.find('Z') == std::string::npos;
}

// A `clear` that never ends and ignores the stopping signals, with a child of its own: signalled
// alone, as launchd stops a job, the bridge ends at once and leaves nothing of it running. The
// child outlives a bridge that kills `clear` alone rather than its process group, here as on
// Linux.
TEST_F(Darwin, AStopWhileClearHangsLeavesNothingOfItRunning) {
  const std::string tools = folder_ + "/tools";
  const std::string child_pid = folder_ + "/clear-child.pid";
  std::filesystem::create_directories(tools);
  std::ofstream(tools + "/clear") << "#!/bin/sh\ntrap '' HUP INT TERM\nsleep 613 &\necho $! >'"
                                  << darwin().path_inside(child_pid) << "'\necho 'clear started'\nwait\n";
  std::filesystem::permissions(tools + "/clear", std::filesystem::perms::owner_all);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    FakePsxServer server;
    const auto bridge = start_bridge(server.port(), {}, {{"PATH", darwin().path_inside(tools) + ":/usr/bin:/bin"}});
    ASSERT_TRUE(wait_for_text(*bridge, "clear started")) << bridge->output() << bridge->error_output();
    bridge->send_signal(signal_number);
    ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
    std::ifstream recorded(child_pid);
    long pid = 0;
    ASSERT_TRUE(recorded >> pid);
    const bool alive = runs_inside(pid);
    EXPECT_FALSE(alive) << "the child of clear, process " << pid << ", still runs";
    if (alive) darwin().run_shell("kill -KILL " + std::to_string(pid), WAIT_S);
  }
}

// The harness itself: what it starts in the container it ends there, on every path, although
// the launcher cannot pass SIGKILL on.
TEST_F(Darwin, TheHarnessEndsInTheContainerWhatItStartsThere) {
  const auto recorded = [](const std::string& path) {
    std::ifstream file(path);
    long pid = 0;
    file >> pid;
    return pid;
  };
  const auto expect_ended = [&](const std::string& what, long pid) {
    const bool alive = runs_inside(pid);
    EXPECT_FALSE(alive) << what << ", process " << pid << " of the container, still runs";
    if (alive) darwin().run_shell("kill -KILL " + std::to_string(pid), WAIT_S);
  };
  {
    SCOPED_TRACE("a shell command that runs out of time, with a child in the background");
    const std::string background = folder_ + "/background.pid";
    const std::string foreground = folder_ + "/foreground.pid";
    const auto [status, output] = darwin().run_shell(
        "sleep 300 & echo $! >'" + darwin().path_inside(background) + "'; /bin/bash -c 'echo $$ >\"" +
            darwin().path_inside(foreground) + "\"; exec sleep 301'",
        3.0);
    EXPECT_EQ(status, -1) << output;
    for (const auto& [what, file] : {std::pair{"the background child", background}, std::pair{"the command", foreground}}) {
      const long pid = recorded(file);
      ASSERT_GT(pid, 0) << what;
      expect_ended(what, pid);
    }
  }
  // A program given up on before it has recorded its process id, at any moment of its start.
  const std::string lingers = folder_ + "/lingers";
  std::ofstream(lingers) << "#!/bin/sh\necho $$ >\"$1\"\nexec sleep 600\n";
  std::filesystem::permissions(lingers, std::filesystem::perms::owner_all);
  for (const int delay_ms : {0, 50, 100, 150, 200, 300, 500}) {
    SCOPED_TRACE("a program given up on " + std::to_string(delay_ms) + " ms after its start");
    const std::string marker = folder_ + "/lingers-" + std::to_string(delay_ms) + ".pid";
    {
      ProcessOptions options;
      options.program = lingers;
      options.arguments = {darwin().path_inside(marker)};
      options.output_on_terminal = false;
      options.host = darwin();
      const PtyProcess program(options);
      ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
    }
    ::sleep(1);  // for a program that the launcher left starting
    if (const long pid = recorded(marker); pid > 0) expect_ended("the program", pid);
  }
}

// A variable the test gives reaches the program in the container in place of the caller's.
TEST_F(Darwin, TheProgramReadsTheVariablesTheTestGivesNotTheCallers) {
  const InheritedVariables inherited(
      {{"CF_STANDIN_NOTIFY_DIR", "/nowhere/notify"}, {"COLUMNS", "7"}, {"CORVANEL_HARNESS_GIVEN", "inherited"}});
  const std::string lister = folder_ + "/lister";
  std::ofstream(lister) << "#!/bin/sh\nexec /usr/bin/env\n";
  std::filesystem::permissions(lister, std::filesystem::perms::owner_all);
  ProcessOptions options;
  options.program = lister;
  options.environment = {{"CF_STANDIN_NOTIFY_DIR", "/given/notify"}, {"CORVANEL_HARNESS_GIVEN", "given"}};
  options.output_on_terminal = false;
  options.host = darwin();
  PtyProcess program(options);
  ASSERT_TRUE(exited_with(program.wait_for_exit(WAIT_S), 0)) << program.error_output();
  std::vector<std::string> seen;
  for (const std::string& line : lines_of(program.output())) {
    for (const char* name : {"CF_STANDIN_NOTIFY_DIR=", "CORVANEL_HARNESS_GIVEN=", "COLUMNS="}) {
      if (line.rfind(name, 0) == 0) seen.push_back(line);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"CF_STANDIN_NOTIFY_DIR=/given/notify", "CORVANEL_HARNESS_GIVEN=given"}))
      << program.output();
}

TEST_F(Darwin, PsxIsFoundByNameAndOverIpv6AndFoundAgainAfterItGoes) {
  for (const auto& [family, host] : {std::pair{FakePsxServer::Family::ipv4, std::string("localhost")},
                                     std::pair{FakePsxServer::Family::ipv6, std::string("::1")}}) {
    SCOPED_TRACE(host);
    FakePsxServer server(family);
    const auto bridge = start("corvanel", {"--log", "-ip", host, "-port", std::to_string(server.port())}, {}, false);
    ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->output();
    ASSERT_TRUE(server.send(example_aircraft_block()));
    ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output();
    server.close_latest();
    ASSERT_TRUE(wait_for_text(*bridge, "Reconnecting")) << bridge->output();
    ASSERT_TRUE(server.wait_for_received_bytes(1, REGISTRATION.size(), WAIT_S)) << bridge->output();
    bridge->interrupt();
    ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
    const auto received = server.received_once_all_closed(STOP_S);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, (std::vector<std::string>{std::string(REGISTRATION),
                                                   std::string(REGISTRATION) + std::string(EXIT_LINE)}));
  }
}

TEST_F(Darwin, BadOptionsGiveTheUsageAndStatusTwo) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus"}, {"-port", "0"}, {"-port", "65536"}, {"--efb", "255.255.255.255"}}) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    const auto bridge = start("corvanel", arguments, {}, false);
    ASSERT_TRUE(exited_with(bridge->wait_for_exit(WAIT_S), 2)) << bridge->error_output();
    EXPECT_TRUE(bridge->error_output().starts_with("usage: corvanel [-h] [-version]")) << bridge->error_output();
    EXPECT_TRUE(contains(bridge->error_output(), "corvanel: error: ")) << bridge->error_output();
    EXPECT_EQ(bridge->output(), "");
  }
}

// The broadcast addresses of this machine's interfaces, which the container reports as its own.
std::vector<std::string> own_broadcast_addresses() {
  std::vector<std::string> found;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return found;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_broadaddr == nullptr || (entry->ifa_flags & IFF_BROADCAST) == 0 ||
        entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_broadaddr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found.emplace_back(text);
  }
  ::freeifaddrs(interfaces);
  return found;
}

TEST_F(Darwin, TheBroadcastAddressesOfTheMachinesOwnNetworksAreRefused) {
  const std::vector<std::string> broadcasts = own_broadcast_addresses();
  if (broadcasts.empty()) GTEST_SKIP() << "no interface of this machine has an IPv4 broadcast address";
  for (const std::string& address : broadcasts) {
    for (const std::string option : {"--efb", "--xgps"}) {
      SCOPED_TRACE(option + " " + address);
      const auto bridge = start("corvanel", {option, address}, {}, false);
      ASSERT_TRUE(exited_with(bridge->wait_for_exit(WAIT_S), 2)) << bridge->error_output();
      EXPECT_TRUE(contains(bridge->error_output(), "'" + address + "' is the broadcast address of a local network"))
          << bridge->error_output();
    }
  }
}

TEST_F(Darwin, SettingsComeFromTheFileAndASecondBridgeIsRefusedNamingTheFirst) {
  FakePsxServer server;
  const std::string settings = folder_ + "/corvanel.conf";
  std::ofstream(settings) << "# PSX on this Mac, on the fake server's port\n\n-port " << server.port() << "\n";
  // No TMPDIR, as for a launchd agent: the lock goes to the folder the system names
  // (_CS_DARWIN_USER_TEMP_DIR).
  const Environment system_folder = {{"TMPDIR", ""}};
  const auto first = start("corvanel", {"--log", "--config", darwin().path_inside(settings)}, system_folder, false);
  ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << first->error_output();
  ASSERT_TRUE(wait_for_text(*first, "Connected (" + endpoint_text("127.0.0.1", server.port()) + ")"));
  const std::optional<long> first_pid = first->host_pid();
  ASSERT_TRUE(first_pid.has_value());

  FakePsxServer other;
  const auto second = start_bridge(other.port(), {"--log"}, system_folder, false);
  ASSERT_TRUE(exited_with(second->wait_for_exit(WAIT_S), 1)) << second->error_output();
  EXPECT_TRUE(second->error_output().starts_with("Another Corvanel is already running (process " +
                                                 std::to_string(*first_pid) + ", "))
      << second->error_output();
  EXPECT_TRUE(contains(second->error_output(), "kill " + std::to_string(*first_pid))) << second->error_output();
  EXPECT_TRUE(other.connections().empty());
  const auto [status, lock] = darwin().run_shell("cat /private/tmp/corvanel-$(id -u).lock", WAIT_S);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(contains(lock, "pid=" + std::to_string(*first_pid))) << lock;

  first->interrupt();
  EXPECT_TRUE(exited_with(first->wait_for_exit(STOP_S), 0)) << first->error_output();
}

// Sends `text` as one datagram from 127.0.0.1 to `port` of 127.0.0.1.
void send_datagram(int port, const std::string& text) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST_F(Darwin, GdlNinetyAndXgpsLeaveTheContainerAndDiscoveryFollowsAnAnnouncement) {
  UdpListener listener(3);
  FakePsxServer server;
  const auto bridge = start_bridge(server.port(),
                                   {"--log", "--efb", "127.0.0.1:" + std::to_string(listener.port(0)), "--xgps",
                                    "127.0.0.1:" + std::to_string(listener.port(1))},
                                   {}, false);
  ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
  ASSERT_TRUE(server.send(example_aircraft_block()));
  ASSERT_TRUE(wait_for_text(*bridge, "Posting notifications")) << bridge->output();
  ::sleep(2);
  bridge->interrupt();
  ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();

  bool all_framed = true;
  const auto messages = gdl90_messages(listener, listener.port(0), &all_framed);
  EXPECT_TRUE(all_framed);
  int heartbeats = 0;
  int ownship_reports = 0;
  int geometric_altitudes = 0;
  // Above the ellipsoid: the true altitude plus EGM96's undulation there, to the 5 ft step. The
  // undulation is read from its source (egm96_15.gtx of PROJ's data, bilinear between its nodes)
  // rather than from the table compiled into the program, which gives 0.25 m more here; the few
  // hundred metres that the position is carried forward change it by millimetres.
  constexpr double SOURCE_UNDULATION_M = 60.491;
  constexpr double TABLE_ERROR_HERE_M = 0.26;
  const double ellipsoid_ft = 36998.6 + SOURCE_UNDULATION_M / 0.3048;
  for (const auto& [when, m] : messages) {
    if (m[0] == 0x00) ++heartbeats;
    if (m[0] == 0x0B) {
      ++geometric_altitudes;
      EXPECT_NEAR(static_cast<std::int16_t>(big_endian(m, 1, 2)) * 5.0, ellipsoid_ft,
                  2.5 + 0.05 + TABLE_ERROR_HERE_M / 0.3048);
    }
    if (m[0] != 0x0A) continue;
    ++ownship_reports;
    // Carried forward from the one position sample at 452.5 kt, a few hundredths of a degree at most.
    EXPECT_NEAR(signed_bits(big_endian(m, 5, 3), 24) * 180.0 / 8388608.0, 52.3125, 0.02);
    EXPECT_NEAR(signed_bits(big_endian(m, 8, 3), 24) * 180.0 / 8388608.0, -20.0475, 0.05);
  }
  EXPECT_GE(heartbeats, 1);
  EXPECT_GE(ownship_reports, 5);
  EXPECT_GE(geometric_altitudes, 5);
  int xgps_lines = 0;
  for (const Datagram& d : listener.received()) {
    if (d.port != listener.port(1) || !d.bytes.starts_with("XGPS")) continue;
    EXPECT_TRUE(d.bytes.starts_with("XGPSCorvanel,-20.04")) << d.bytes;
    ++xgps_lines;
  }
  EXPECT_GE(xgps_lines, 1);

  // --efb auto, told where to send by an announcement sent into the container.
  UnansweredPort refusing(false);
  const auto discovering = start_bridge(refusing.port(), {"--log", "--efb", "auto"}, {}, false);
  ASSERT_TRUE(wait_for_text(*discovering, "Waiting for")) << discovering->output();
  const int app_port = listener.port(2);
  const std::string found = "EFB found: sending GDL90 to ForeFlight at 127.0.0.1:" + std::to_string(app_port);
  const double deadline = monotonic_seconds() + WAIT_S;
  while (!contains(discovering->output(), found) && monotonic_seconds() < deadline) {
    send_datagram(DISCOVERY_PORT, R"({"App":"ForeFlight","GDL90":{"port":)" + std::to_string(app_port) + "}}");
    ::usleep(500000);
  }
  EXPECT_TRUE(contains(discovering->output(), found)) << discovering->output();
  ASSERT_TRUE(discovering->wait_for_output(
      [&](const std::string&) {
        bool framed = true;
        return !gdl90_messages(listener, app_port, &framed).empty();
      },
      WAIT_S));
  discovering->interrupt();
  EXPECT_TRUE(exited_with(discovering->wait_for_exit(STOP_S), 0)) << discovering->error_output();
}

// The device's "port unreachable" reaches the Mac program as a refusal through Darwin's errno:
// told once with what to check, and told again once an app listens on that port.
TEST_F(Darwin, AnEfbTargetWhereNothingListensIsToldUntilAnAppListensThere) {
  const int silent_port = closed_loopback_udp_port();
  ASSERT_GT(silent_port, 0) << "no free loopback UDP port below 32768";
  const std::string silent = "127.0.0.1:" + std::to_string(silent_port);
  FakePsxServer server;
  const auto bridge = start_bridge(server.port(), {"--log", "--efb", silent}, {}, false);
  ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
  ASSERT_TRUE(server.send(example_aircraft_block()));
  const std::string told =
      "EFB: nothing listens at " + silent + " (is the app open, and set to take a simulator's position on that port?)";
  ASSERT_TRUE(wait_for_text(*bridge, told)) << bridge->output();

  UdpListener app(std::vector<int>{silent_port});
  const std::string cleared =
      "EFB: " + silent + " no longer refuses (an app may listen there now, or its refusals are lost on the way)";
  EXPECT_TRUE(wait_for_text(*bridge, cleared)) << bridge->output();
  bridge->interrupt();
  ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
  bool framed = true;
  EXPECT_FALSE(gdl90_messages(app, silent_port, &framed).empty());
  EXPECT_TRUE(framed);
  const std::string output = bridge->output();
  EXPECT_EQ(output.find(told), output.rfind(told)) << "told more than once";
}

TEST_F(Darwin, PsxRecordRecordsASessionThatPsxSimReplays) {
  PsxSimRun live({}, 0, WAIT_S);
  ASSERT_GT(live.port(), 0) << live.status_text();
  const std::string recording = folder_ + "/session.psxrec";
  const auto recorder =
      start("psx-record", {"127.0.0.1", std::to_string(live.port()), darwin().path_inside(recording)}, {}, false);
  const double recorded_until = monotonic_seconds() + 3.0;
  while (monotonic_seconds() < recorded_until && !recorder->wait_for_exit(0.1)) {
  }
  ASSERT_FALSE(recorder->wait_for_exit(0.0).has_value()) << recorder->error_output();
  recorder->interrupt();
  ASSERT_TRUE(exited_with(recorder->wait_for_exit(STOP_S), 0)) << recorder->error_output();

  const psx_record::ParsedRecording parsed = read_recording(recording);
  ASSERT_EQ(parsed.error, "");
  ASSERT_GT(parsed.lines.size(), 20u);
  PsxSimRun replay({"--replay", recording, "--speed", "10"}, 0, WAIT_S);
  ASSERT_GT(replay.port(), 0) << replay.status_text();
  BridgeRun bridge(replay.port());
  const double deadline = monotonic_seconds() + WAIT_S;
  while (!contains(replay.status_text(), "reached the end of the recording") && monotonic_seconds() < deadline) {
    ::usleep(50000);
  }
  ::usleep(1500000);  // the last post after the end
  std::vector<std::string> posted;
  for (const LoggedPost& post : bridge.posts()) posted.push_back(post.text);
  ASSERT_FALSE(posted.empty()) << replay.status_text();
  EXPECT_EQ(judge_replayed_posts(parsed, demands_from_lines(replay.status_text()), 10.0, posted).failure, "");
}

// The agent as far as this launchd goes. Its launchctl is of the older kind: `bootstrap`,
// `bootout` and `print` of a gui/UID domain are not there, and there is no plutil. So
// corvanel-agent install runs with a plutil that lints with CoreFoundation's own property list
// reader (plconvert), writes and checks the property list, and then stops where launchctl
// refuses `bootstrap`; the test loads that property list with `launchctl load`, as launchd would
// at login, unloads it, and lets corvanel-agent uninstall remove it.
TEST_F(Darwin, TheAgentsPropertyListRunsTheBundleUnderLaunchd) {
  FakePsxServer server;
  const std::string home = folder_ + "/home";
  const std::string tools = folder_ + "/tools";
  std::filesystem::create_directories(tools);
  std::ofstream(tools + "/plutil") << "#!/bin/sh\n[ \"$1\" = -lint ] && exec plconvert \"$2\" /dev/null\nexit 1\n";
  std::filesystem::permissions(tools + "/plutil", std::filesystem::perms::owner_all);
  const std::string inside_home = darwin().path_inside(home);
  const auto agent = start("corvanel-agent", {"install", "-port", std::to_string(server.port())},
                           {{"HOME", inside_home}, {"PATH", darwin().path_inside(tools) + ":/usr/bin:/bin:/usr/sbin:/sbin"}},
                           false);
  const auto installed = agent->wait_for_exit(60.0);
  ASSERT_TRUE(installed.has_value());
  const std::string plist = home + "/Library/LaunchAgents/com.corvanel.bridge.plist";
  ASSERT_TRUE(std::filesystem::exists(plist)) << agent->output() << agent->error_output();
  EXPECT_TRUE(exited_with(installed, 1));
  EXPECT_TRUE(contains(agent->error_output(), "launchctl could not load")) << agent->error_output();
  std::ifstream written(plist);
  const std::string plist_text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(contains(plist_text, "/Corvanel.app/Contents/MacOS/corvanel</string>")) << plist_text;
  EXPECT_TRUE(contains(plist_text, "<string>com.corvanel.Corvanel</string>")) << plist_text;

  const std::string inside_plist = darwin().path_inside(plist);
  const auto [loaded, load_output] = darwin().run_shell("launchctl load " + inside_plist, WAIT_S);
  ASSERT_EQ(loaded, 0) << load_output;
  const std::string log = home + "/Library/Logs/Corvanel/corvanel.log";
  const auto log_text = [&] {
    std::ifstream file(log);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  };
  const bool registered = server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S);
  const auto [listed, list_output] = darwin().run_shell("launchctl list | grep com.corvanel.bridge", WAIT_S);
  EXPECT_EQ(listed, 0) << list_output;
  // A bridge started in Terminal meets the agent's at the lock, in the folder the system names
  // (the agent has no TMPDIR), and says how to stop it. This launchd names no job in
  // XPC_SERVICE_NAME, as a Mac's does, so the refusal cannot tell corvanel-agent's from
  // `brew services`' and names both.
  FakePsxServer other;
  const auto second = start_bridge(other.port(), {"--log"}, {{"TMPDIR", ""}}, false);
  EXPECT_TRUE(exited_with(second->wait_for_exit(WAIT_S), 1)) << second->error_output();
  EXPECT_TRUE(contains(second->error_output(), ", in the background")) << second->error_output();
  EXPECT_TRUE(contains(second->error_output(), "corvanel-agent uninstall")) << second->error_output();
  EXPECT_TRUE(other.connections().empty());
  const auto [unloaded, unload_output] = darwin().run_shell("launchctl unload " + inside_plist, WAIT_S);
  EXPECT_EQ(unloaded, 0) << unload_output;
  // Uninstall finds the job gone (to this launchctl, `print` fails as for an unloaded job) and
  // removes the property list; the log stays.
  const auto uninstall = start("corvanel-agent", {"uninstall"}, {{"HOME", inside_home}}, false);
  EXPECT_TRUE(exited_with(uninstall->wait_for_exit(WAIT_S), 0)) << uninstall->error_output();
  EXPECT_TRUE(contains(uninstall->output(), "removed com.corvanel.bridge")) << uninstall->output();
  EXPECT_FALSE(std::filesystem::exists(plist));
  ASSERT_TRUE(registered) << log_text();
  const auto received = server.received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(*received, std::vector<std::string>{std::string(REGISTRATION) + std::string(EXIT_LINE)});
  const double deadline = monotonic_seconds() + STOP_S;
  while (!contains(log_text(), "Stopped.") && monotonic_seconds() < deadline) ::usleep(50000);
  EXPECT_TRUE(contains(log_text(), "Notification channel ready")) << log_text();
  EXPECT_TRUE(log_text().ends_with("Stopped.\n")) << log_text();
}

// The container's own hosts file (its /private/etc/hosts, which Darwin's resolver reads; not this
// machine's) with one line for `name` added, rewritten in place while the test runs and put back
// at the end, less any line for `name` that a run which died before its end left there.
class ContainerHostsLine {
 public:
  ContainerHostsLine(const ProgramHost& host, const std::string& name, const std::string& address)
      : host_(host), name_(name), backup_("/private/tmp/corvanel-e2e-hosts-" + std::to_string(::getpid())) {
    saved_ = host_.run_shell("grep -v -F ' " + name_ + "' /private/etc/hosts > " + backup_ + " && test -s " + backup_,
                             WAIT_S)
                 .first == 0;
    rewrite(address);
  }
  ~ContainerHostsLine() {
    if (saved_) host_.run_shell("cat " + backup_ + " > /private/etc/hosts && rm " + backup_, WAIT_S);
  }
  ContainerHostsLine(const ContainerHostsLine&) = delete;
  ContainerHostsLine& operator=(const ContainerHostsLine&) = delete;

  bool saved() const { return saved_; }

  // The saved file with the line "`address` `name`" after it, written over the file in place.
  void rewrite(const std::string& address) const {
    if (!saved_) return;
    host_.run_shell("{ cat " + backup_ + "; echo '" + address + " " + name_ + "'; } > /private/etc/hosts", WAIT_S);
  }

 private:
  const ProgramHost& host_;
  std::string name_;
  std::string backup_;
  bool saved_ = false;
};

// A target given by name follows the name to a new address through Darwin's resolver: looked up
// again within 30 s while the old address still takes the datagrams, and soon after the new
// address refuses them (Darwin's errno), each change told once.
TEST_F(Darwin, ANamedEfbTargetFollowsItsNameToANewAddress) {
  const std::string name = "corvanel-e2e-ipad.test";
  UdpListener old_address(std::vector<int>{0}, "127.0.0.2");
  const int port = old_address.port(0);
  auto new_address = std::make_unique<UdpListener>(std::vector<int>{port}, "127.0.0.1");
  const ContainerHostsLine hosts(darwin(), name, "127.0.0.2");
  ASSERT_TRUE(hosts.saved()) << "cannot copy the container's /private/etc/hosts";
  FakePsxServer server;
  const auto bridge =
      start_bridge(server.port(), {"--log", "--efb", name + ":" + std::to_string(port)}, {}, false);
  ASSERT_TRUE(server.wait_for_received_bytes(0, REGISTRATION.size(), WAIT_S)) << bridge->error_output();
  ASSERT_TRUE(server.send(example_aircraft_block()));
  const std::string first = "EFB: " + name + " is 127.0.0.2";
  ASSERT_TRUE(wait_for_text(*bridge, first)) << bridge->output();
  const auto arrived = [](const UdpListener& listener, double since, double timeout_s) {
    const double deadline = monotonic_seconds() + timeout_s;
    while (monotonic_seconds() < deadline) {
      const std::vector<Datagram> received = listener.received();
      if (!received.empty() && received.back().t > since) return true;
      ::usleep(50000);
    }
    return false;
  };
  ASSERT_TRUE(arrived(old_address, 0.0, WAIT_S));

  hosts.rewrite("127.0.0.1");
  const double moved_at = monotonic_seconds();
  ASSERT_TRUE(arrived(*new_address, 0.0, 40.0)) << "nothing at the new address 40 s after the name moved\n"
                                                 << bridge->output();
  const double followed_s = new_address->received().front().t - moved_at;
  std::printf("darwin: datagrams at the new address %.1f s after the name moved\n", followed_s);
  EXPECT_LT(followed_s, 35.0);
  EXPECT_GT(old_address.received().back().t, moved_at + followed_s - 1.0) << "the old address stopped taking them";

  hosts.rewrite("127.0.0.2");
  new_address.reset();
  const double refused_at = monotonic_seconds();
  ASSERT_TRUE(arrived(old_address, refused_at + 0.5, 15.0))
      << "nothing at the old address 15 s after the new one refused\n" << bridge->output();
  const double back_s = monotonic_seconds() - refused_at;
  std::printf("darwin: datagrams at the old address %.1f s after the new one refused\n", back_s);
  EXPECT_LT(back_s, 10.0);
  bridge->interrupt();
  EXPECT_TRUE(exited_with(bridge->wait_for_exit(STOP_S), 0)) << bridge->error_output();
  const std::string log = bridge->output();
  for (const std::string& told : {first, "EFB: " + name + " is now 127.0.0.1", "EFB: " + name + " is now 127.0.0.2"}) {
    EXPECT_EQ(log.find(told), log.rfind(told)) << told << " told more than once:\n" << log;
    EXPECT_NE(log.find(told), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace corvanel::e2e

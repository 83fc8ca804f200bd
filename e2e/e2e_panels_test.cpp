// The registration bytes and the panels: the connection panel in each connection stage and the
// nine-line live block at several widths, compared line for line with the layout; clearing on a
// terminal that stops writes from background process groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expected_panels.h"
#include "e2e/psx_script.h"
#include "e2e/standin_session.h"
#include "e2e/unanswered_port.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;

bool contains_screen(const std::vector<std::vector<std::string>>& screens,
                     const std::vector<std::string>& wanted) {
  return std::find(screens.begin(), screens.end(), wanted) != screens.end();
}

void expect_every_line_width(const TerminalScreen& screen, std::size_t width) {
  std::vector<std::vector<std::string>> all = screen.erased_screens();
  all.push_back(screen.lines());
  for (const auto& lines : all) {
    for (const std::string& line : lines) EXPECT_EQ(code_point_count(line), width) << line;
  }
}

// The harness's panel builder against the block printed in the layout's own rendered example.
TEST(E2eExpectedPanels, MatchTheRenderedExampleAtWidth60) {
  const std::vector<std::string> rendered = {
      "┌ Corvanel macOS v1.0 ─────────────────────────── Halvorne ┐",
      "│ PSX        │ Connected (127.0.0.1:10747)                 │",
      "│ ZedOdor    │ Posting notifications 14:03:09z             │",
      "└────────────┴─────────────────────────────────────────────┘",
      "┌ Live Flight Data ────────────────────────────────────────┐",
      "│ LAT  52.312500   LON -20.047500   ALT 36999 ft   HDG 278 │",
      "│ THDG 268   GPSTRK 267   MTRK 276   BNK -1°   PITCH 2.5°  │",
      "│ WIND 285/62   MAG VAR -9.5°   IAS 262   TAS 471   SQWK 0 │",
      "└──────────────────────────────────────────────────────────┘",
  };
  const std::vector<std::string> data_lines = {
      "LAT  52.312500   LON -20.047500   ALT 36999 ft   HDG 278   GS 452",
      "THDG 268   GPSTRK 267   MTRK 276   BNK -1°   PITCH 2.5°",
      "WIND 285/62   MAG VAR -9.5°   IAS 262   TAS 471   SQWK 0457",
  };
  EXPECT_EQ(joined(expected_live_block(60, "Connected (127.0.0.1:10747)",
                                       "Posting notifications 14:03:09z", data_lines)),
            joined(rendered));
}

TEST(E2eRegistration, FiveLinesSentAtOnceAndNothingElse) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A post proves the program went on into its receive loop; it sends nothing there.
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(1, WAIT_S));
  const auto connections = session.server().connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].received, REGISTRATION);
}

struct WidthCase {
  std::string name;
  std::optional<std::string> columns;  // COLUMNS, or unset
  int terminal_columns;
  bool output_on_terminal;  // false: standard output is a pipe, so no terminal size counts
  int box_width;
};

void PrintTo(const WidthCase& width, std::ostream* out) { *out << width.name; }

class E2ePanelWidth : public testing::TestWithParam<WidthCase> {};

TEST_P(E2ePanelWidth, ConnectionAndLivePanelsLineForLine) {
  const WidthCase& width = GetParam();
  SessionOptions options;
  options.columns = width.columns;
  options.terminal_columns = width.terminal_columns;
  options.output_on_terminal = width.output_on_terminal;
  StandinSession session(options);
  const int port = session.server().port();
  const std::string connected = "Connected (" + endpoint_text("127.0.0.1", port) + ")";
  const auto connected_panel = expected_connection_panel(width.box_width, connected, CHANNEL_READY);
  ASSERT_TRUE(session.wait_for_screen(
      [&](const TerminalScreen& screen) { return screen.lines() == connected_panel; }, WAIT_S))
      << joined(session.screen().lines());
  EXPECT_TRUE(contains_screen(
      session.screen().erased_screens(),
      expected_connection_panel(
          width.box_width, "Connecting to " + endpoint_text("127.0.0.1", port), CHANNEL_READY)));

  // The first post is drawn on a cleared screen; the second redraws the block in place. The
  // server accepts on its own thread, maybe after the program has drawn the connected panel.
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(2, WAIT_S));
  const std::string redraw = "\x1b[9A\r";
  ASSERT_TRUE(session.process().wait_for_output(
      [&](const std::string& output) {
        const std::size_t at = output.find(redraw);
        return at != std::string::npos && std::count(output.begin() + at, output.end(), '\n') >= 9;
      },
      WAIT_S));
  const TerminalScreen screen = session.screen();
  EXPECT_EQ(joined(with_clock_texts_masked(screen.lines())),
            joined(expected_live_block(width.box_width, connected,
                                       "Posting notifications HH:MM:SSz", EXAMPLE_DATA_LINES)));
  EXPECT_EQ(joined(screen.erased_screens().back()), joined(connected_panel));
  // Connecting, connected, first post: three clears, and none for the redraw.
  EXPECT_EQ(screen.erase_count(), 3u);
  expect_every_line_width(screen, static_cast<std::size_t>(width.box_width));
}

INSTANTIATE_TEST_SUITE_P(Columns, E2ePanelWidth,
                         testing::Values(WidthCase{"COLUMNS_62", "62", 120, true, 60},
                                         WidthCase{"COLUMNS_80", "80", 120, true, 78},
                                         WidthCase{"COLUMNS_100", "100", 120, true, 88},
                                         // Not a positive whole number: the terminal counts.
                                         WidthCase{"COLUMNS_minus_5", "-5", 70, true, 68},
                                         WidthCase{"terminal_70", std::nullopt, 70, true, 68},
                                         WidthCase{"pipe", std::nullopt, 70, false, 86}),
                         [](const testing::TestParamInfo<WidthCase>& tested) {
                           return tested.param.name;
                         });

TEST(E2eIpv6Host, ShownWithoutBrackets) {
  SessionOptions options;
  options.family = FakePsxServer::Family::ipv6;
  options.host = "::1";
  StandinSession session(options);
  const int port = session.server().port();
  const auto connected_panel = expected_connection_panel(
      78, "Connected (" + endpoint_text("::1", port) + ")", CHANNEL_READY);
  ASSERT_TRUE(session.wait_for_screen(
      [&](const TerminalScreen& screen) { return screen.lines() == connected_panel; }, WAIT_S))
      << joined(session.screen().lines());
  EXPECT_TRUE(contains_screen(
      session.screen().erased_screens(),
      expected_connection_panel(78, "Connecting to " + endpoint_text("::1", port), CHANNEL_READY)));
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  EXPECT_EQ(session.server().connections()[0].received, REGISTRATION);
}


// `clear` runs in a process group of its own, which is not the terminal's foreground group. With
// the terminal's `tostop` set (`stty tostop`), a write from such a group stops it unless SIGTTOU is
// ignored: the screen is still cleared, and the connection panel follows.
TEST(E2eClear, ClearsOnATerminalThatStopsBackgroundWrites) {
  UnansweredPort refusing(false);
  ProcessOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "stty tostop && exec \"$0\" -port \"$1\"", STANDIN_EXECUTABLE,
                       std::to_string(refusing.port())};
  options.environment = {{"TERM", "xterm"}, {"COLUMNS", "80"}};
  PtyProcess bridge(options);
  ASSERT_TRUE(bridge.wait_for_output(
      [](const std::string& output) { return output.find("Waiting for") != std::string::npos; }, WAIT_S))
      << bridge.output() << bridge.error_output();
  const TerminalScreen screen(bridge.output());
  EXPECT_GE(screen.erase_count(), 2u) << "connecting and waiting, each on a cleared screen";
  bridge.interrupt();
  const std::optional<ExitStatus> status = bridge.wait_for_exit(WAIT_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0) << status->signal << bridge.error_output();
}

}  // namespace
}  // namespace corvanel::e2e

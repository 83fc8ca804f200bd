#include "console/box.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "common/utf8.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::size_t width_of(std::string_view line) { return code_point_count(line); }

const char* const LINE_1 = "LAT  52.312500   LON -20.047500   ALT 36999 ft   HDG 278   GS 452";
const char* const LINE_2 = "THDG 268   GPSTRK 267   MTRK 276   BNK -1°   PITCH 2.5°";
const char* const LINE_3 = "WIND 285/62   MAG VAR -9.5°   IAS 262   TAS 471   SQWK 0457";

TEST(BoxWidth, ColumnsMinusTwoWithinSixtyToEightyEight) {
  struct Case { int columns, width; };
  for (const Case c : {Case{100, 88}, {90, 88}, {89, 87}, {80, 78}, {63, 61}, {62, 60}, {20, 60}, {88, 86}}) {
    EXPECT_EQ(box_width_for_columns(c.columns), c.width) << c.columns;
  }
}

TEST(TerminalColumns, ColumnsCountsOnlyAsAPositiveWholeNumberElseTheTerminalIsAsked) {
  struct Case {
    const char* columns;  // nullptr: COLUMNS unset
    int terminal;         // what the terminal reports; 0 when it cannot tell
    int expected;
    bool terminal_asked;
  };
  const Case cases[] = {
      {"100", 70, 100, false}, {" 72\t", 70, 72, false}, {"1", 70, 1, false},
      {nullptr, 70, 70, true}, {"0", 70, 70, true},       {"-5", 70, 70, true},
      {"abc", 70, 70, true},   {"", 70, 70, true},        {"80x", 70, 70, true},
      {"+80", 70, 70, true},   {"1234567", 70, 70, true}, {"0", 0, 88, true},
      {nullptr, 0, 88, true},
  };
  for (const Case& c : cases) {
    const char* const shown = c.columns == nullptr ? "(unset)" : c.columns;
    int asked = 0;
    EXPECT_EQ(terminal_columns_from(c.columns, [&] { ++asked; return c.terminal; }), c.expected)
        << "COLUMNS=" << shown << " terminal " << c.terminal;
    EXPECT_EQ(asked, c.terminal_asked ? 1 : 0) << "COLUMNS=" << shown;
  }
}

TEST(LiveBox, RendersTheNineLineBlockAtWidthSixty) {
  const std::string text = live_box_text(60, "127.0.0.1", 10747, LINE_1, LINE_2, LINE_3,
                                         "Posting notifications 14:03:09z", false);
  const std::vector<std::string> expected = {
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
  EXPECT_EQ(split_lines(text), expected);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(LiveBox, RedrawMovesUpNineLinesFirst) {
  const std::string text = live_box_text(70, "::1", 10747, "a", "b", "c", "z", true);
  EXPECT_EQ(text.rfind("\x1b[9A\r┌ Corvanel", 0), 0u);
  EXPECT_EQ(split_lines(text).size(), 9u);
}

TEST(Panels, TheEfbRowSitsUnderTheZedOdorRowAndTheRedrawCountsIt) {
  const std::string long_status = "GDL90 192.168.100.200:4000 ForeFlight auto (8 found); XGPS 192.168.100.201:49002";
  for (int width = MIN_BOX_WIDTH; width <= MAX_BOX_WIDTH; ++width) {
    const std::string connection = connection_box_text(width, "Reconnecting", "Notification channel ready",
                                                       std::string_view(long_status));
    const std::string live = live_box_text(width, "127.0.0.1", 10747, LINE_1, LINE_2, LINE_3,
                                           "Posting notifications 14:03:09z", true, std::string_view(long_status));
    ASSERT_EQ(split_lines(connection).size(), 5u);
    EXPECT_EQ(split_lines(connection)[3].rfind("│ EFB        │ GDL90 192.168.100.200:4000", 0), 0u);
    EXPECT_EQ(live.rfind("\x1b[10A\r┌ Corvanel", 0), 0u);
    const std::vector<std::string> lines = split_lines(live.substr(6));
    EXPECT_EQ(lines.size(), 10u);
    for (const std::string& line : lines) EXPECT_EQ(width_of(line), static_cast<std::size_t>(width)) << line;
    for (const std::string& line : split_lines(connection)) {
      EXPECT_EQ(width_of(line), static_cast<std::size_t>(width)) << line;
    }
  }
  // Without the EFB row nothing changes.
  EXPECT_EQ(connection_box_text(60, "a", "b", std::nullopt), connection_box_text(60, "a", "b"));
}

TEST(Panels, EveryLineIsExactlyTheBoxWidthAtEveryWidth) {
  for (int width = MIN_BOX_WIDTH; width <= MAX_BOX_WIDTH; ++width) {
    const std::string live = live_box_text(width, "127.0.0.1", 10747, LINE_1, LINE_2, LINE_3,
                                           "Posting notifications 14:03:09z", false);
    const std::string connection =
        connection_box_text(width, "Connecting to 127.0.0.1:10747", "Notification channel ready");
    for (const std::string& text : {live, connection}) {
      for (const std::string& line : split_lines(text)) {
        EXPECT_EQ(width_of(line), static_cast<std::size_t>(width)) << line;
      }
    }
  }
}

TEST(BoxTop, PlacesTextsAndNeverCutsThem) {
  EXPECT_EQ(box_top(60, "", ""), "┌" + box_bottom(60).substr(3, box_bottom(60).size() - 6) + "┐");
  EXPECT_EQ(box_top(60, "", "R").rfind("┌─", 0), 0u);
  const std::string title_only = box_top(60, "T", "");
  EXPECT_EQ(title_only.substr(title_only.size() - 6), "─┐");
  const std::string long_texts = box_top(60, std::string(40, 'a'), std::string(30, 'b'));
  EXPECT_EQ(long_texts.find("─"), std::string::npos);
  EXPECT_EQ(width_of(long_texts), 2u + 42u + 32u);
}

TEST(BoxRow, CutsAndFillsTheValueButNeverTheLabel) {
  const int width = 60;
  const std::string fits(width - 17, 'v');
  EXPECT_EQ(box_row(width, "PSX", ""), "│ PSX        │ " + std::string(43, ' ') + " │");
  EXPECT_EQ(box_row(width, "PSX", fits), "│ PSX        │ " + fits + " │");
  EXPECT_EQ(box_row(width, "PSX", fits + "X"), "│ PSX        │ " + fits + " │");
  EXPECT_EQ(width_of(box_row(width, "twelve chars", "x")), static_cast<std::size_t>(width + 2));
  std::string degrees;
  for (int i = 0; i < 56; ++i) degrees += "°";
  EXPECT_EQ(box_text_row(width, degrees + "°"), "│ " + degrees + " │");
}

TEST(ConnectedStatus, ShowsHostAsTypedAndIsCutInItsRow) {
  EXPECT_EQ(psx_connected_status("127.0.0.1", 10747), "Connected (127.0.0.1:10747)");
  EXPECT_EQ(psx_connected_status("::1", 10747), "Connected (::1:10747)");
  const std::string host(40, 'h');
  const std::string row = box_row(60, "PSX", psx_connected_status(host, 10747));
  EXPECT_EQ(row, "│ PSX        │ Connected (" + std::string(32, 'h') + " │");
}

}  // namespace
}  // namespace corvanel

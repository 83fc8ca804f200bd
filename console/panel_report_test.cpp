#include "console/panel_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/box.h"

namespace corvanel {
namespace {

// Keeps what was written since the console was last cleared: the screen of a real terminal.
class ScreenConsole final : public ConsoleOutput {
 public:
  void write(std::string_view text) override { screen += text; }
  void clear() override { screen.clear(); }

  std::string screen;
};

constexpr int WIDTH = 60;
const NetworkFailure BLOCKED{FailureCause::no_route, AddressKind::private_network};

std::string note_below_panel() {
  std::string note;
  for (const std::string& line : wrapped_lines(LOCAL_NETWORK_NOTE, WIDTH)) note += line + "\n";
  return note;
}

TEST(PanelReport, TheWaitingRowNamesTheReasonAndTheNoteStandsWhileItMayApply) {
  ScreenConsole console;
  PanelReport report(console, WIDTH, "192.168.1.20", 10747, [] { return std::int64_t{0}; }, {},
                     Platform::macos);
  report.connecting();
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connecting to 192.168.1.20:10747",
                                                "Notification channel ready"));
  report.waiting(BLOCKED);
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Waiting for 192.168.1.20:10747 (no route)",
                                                "Notification channel ready") +
                                note_below_panel());
  // The next attempt's panel keeps the note: it does not flicker with every attempt.
  report.connecting();
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connecting to 192.168.1.20:10747",
                                                "Notification channel ready") +
                                note_below_panel());
  // Once an attempt fails otherwise (access was allowed, PSX is not on yet), the note goes.
  report.waiting({FailureCause::refused, AddressKind::private_network});
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Waiting for 192.168.1.20:10747 (refused)",
                                                "Notification channel ready"));
  report.connecting();
  EXPECT_EQ(console.screen.find("Local Network"), std::string::npos);
  report.waiting(BLOCKED);
  EXPECT_NE(console.screen.find(note_below_panel()), std::string::npos);
  report.connected();
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connected (192.168.1.20:10747)",
                                                "Notification channel ready"));
}

TEST(PanelReport, NoNoteWhereItCannotApply) {
  for (const auto& [platform, failure] :
       {std::pair{Platform::other, BLOCKED},
        std::pair{Platform::macos, NetworkFailure{FailureCause::no_route, AddressKind::loopback}},
        std::pair{Platform::macos, NetworkFailure{FailureCause::refused, AddressKind::private_network}}}) {
    ScreenConsole console;
    PanelReport report(console, WIDTH, "host", 10747, [] { return std::int64_t{0}; }, {}, platform);
    report.waiting(failure);
    EXPECT_EQ(console.screen.find("Local Network"), std::string::npos) << console.screen;
  }
}

TEST(PanelReport, TheEfbRowTellsOfTheLocalNetworkWhileSendsAreKeptOff) {
  ScreenConsole console;
  PanelReport report(console, WIDTH, "127.0.0.1", 10747, [] { return std::int64_t{0}; },
                     [] { return std::string("GDL90 192.168.1.31:4000"); }, Platform::macos);
  const auto efb_row = [&] {
    report.connecting();
    const std::size_t start = console.screen.find("│ EFB");
    return console.screen.substr(start, console.screen.find('\n', start) - start);
  };
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", "GDL90 192.168.1.31:4000"));
  report.efb_send_failed("192.168.1.31:4000", BLOCKED);
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", efb_local_network_row(WIDTH - BOX_LABEL_WIDTH - 7)));
  // A refusal that ends meanwhile does not end the note.
  report.efb_send_recovered("192.168.1.31:4000", {FailureCause::refused, AddressKind::private_network});
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", efb_local_network_row(WIDTH - BOX_LABEL_WIDTH - 7)));
  report.efb_send_recovered("192.168.1.31:4000", BLOCKED);
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", "GDL90 192.168.1.31:4000"));
  // A failure that macOS's privacy does not give leaves the row as it is.
  report.efb_send_failed("192.168.1.31:4000", {FailureCause::network_down, AddressKind::private_network});
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", "GDL90 192.168.1.31:4000"));
  // An app lost while its sends were kept off takes the note with it.
  report.efb_send_failed("192.168.1.40:4000", BLOCKED);
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", efb_local_network_row(WIDTH - BOX_LABEL_WIDTH - 7)));
  report.efb_send_forgotten("192.168.1.40:4000", BLOCKED);
  EXPECT_EQ(efb_row(), box_row(WIDTH, "EFB", "GDL90 192.168.1.31:4000"));
}

}  // namespace
}  // namespace corvanel

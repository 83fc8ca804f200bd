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

// With host "auto": the PSX row follows the search, the note stands after a search that macOS
// may have kept off the network, and the address found is named from then on.
TEST(PanelReport, TheRowFollowsTheSearchAndNamesTheAddressFound) {
  ScreenConsole console;
  PanelReport report(console, WIDTH, "auto", 10747, [] { return std::int64_t{0}; }, {},
                     Platform::macos);
  const std::vector<SearchStep> steps =
      search_steps({{"en0", true, false, false, 0xC0A80125, 0xFFFFFF00}}, std::nullopt);
  report.searching(steps[0], 0);
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Looking for PSX on this Mac",
                                                "Notification channel ready"));
  report.searching(steps[1], 96);
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Looking for PSX: 192.168.1.0/24, 96 of 253",
                                                "Notification channel ready"));
  report.nothing_found(steps, BLOCKED);
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "No PSX found; looking again in 30 s",
                                                "Notification channel ready") +
                                note_below_panel());
  report.nothing_found(steps, std::nullopt);
  EXPECT_EQ(console.screen.find("Local Network"), std::string::npos);
  report.psx_address("192.168.1.52", false);
  report.connected();
  // How it was found, where the row has room for it.
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connected (192.168.1.52:10747)",
                                                "Notification channel ready"));
  ScreenConsole wide_console;
  PanelReport wide(wide_console, 80, "auto", 10747, [] { return std::int64_t{0}; });
  wide.psx_address("192.168.1.52", false);
  wide.connected();
  EXPECT_EQ(wide_console.screen, connection_box_text(80, "Connected (192.168.1.52:10747, found on the network)",
                                                     "Notification channel ready"));
  const std::vector<SearchStep> long_label =
      search_steps({{"en0", true, false, false, 0xC0A8FA05, 0xFFFF0000}}, std::nullopt);
  report.searching(long_label[1], 1000);
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Looking: 192.168.0.0/16, 1,000 of 1,024",
                                                "Notification channel ready"));
  report.lost(ConnectionLoss::closed_by_psx);
  report.connecting();
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connecting to 192.168.1.52:10747",
                                                "Notification channel ready"));
  report.psx_address("127.0.0.1", true);
  report.connected();
  EXPECT_EQ(console.screen, connection_box_text(WIDTH, "Connected (127.0.0.1:10747)",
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

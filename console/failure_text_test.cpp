#include "console/failure_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/utf8.h"

namespace corvanel {
namespace {

// The choice of the Local Network note from what the socket says, what the peer's address is and
// what the program runs on.
struct NoteCase {
  int error;
  const char* address;  // numeric; empty: no address known (the name did not resolve)
  Platform platform;
  bool note;
};

const NoteCase NOTE_CASES[] = {
    // The kinds of error that macOS's Local Network privacy gives, to every local kind of address.
    {EHOSTUNREACH, "192.168.1.20", Platform::macos, true},
    {EHOSTUNREACH, "10.0.0.5", Platform::macos, true},
    {EHOSTUNREACH, "172.20.1.1", Platform::macos, true},
    {ENETUNREACH, "192.168.1.20", Platform::macos, true},
    {EPERM, "192.168.1.20", Platform::macos, true},
    {EACCES, "10.0.0.5", Platform::macos, true},
    {EHOSTUNREACH, "169.254.10.20", Platform::macos, true},
    {EHOSTUNREACH, "fe80::1", Platform::macos, true},
    {EHOSTUNREACH, "fd00::20", Platform::macos, true},
    {EHOSTUNREACH, "::ffff:192.168.1.20", Platform::macos, true},
    // Not on macOS: never.
    {EHOSTUNREACH, "192.168.1.20", Platform::other, false},
    {EPERM, "fe80::1", Platform::other, false},
    // Addresses that are not local: never.
    {EHOSTUNREACH, "127.0.0.1", Platform::macos, false},
    {EHOSTUNREACH, "::1", Platform::macos, false},
    {EHOSTUNREACH, "8.8.8.8", Platform::macos, false},
    {EHOSTUNREACH, "100.64.0.1", Platform::macos, false},
    {EHOSTUNREACH, "2001:db8::1", Platform::macos, false},
    {EHOSTUNREACH, "", Platform::macos, false},
    // Errors that the privacy does not give: never.
    {ECONNREFUSED, "192.168.1.20", Platform::macos, false},
    {ETIMEDOUT, "192.168.1.20", Platform::macos, false},
    {ENETDOWN, "192.168.1.20", Platform::macos, false},
    {ECONNRESET, "192.168.1.20", Platform::macos, false},
    {EADDRNOTAVAIL, "192.168.1.20", Platform::macos, false},
};

TEST(FailureText, TheLocalNetworkNoteComesOnlyForItsErrorsToLocalAddressesOnMacos) {
  for (const NoteCase& c : NOTE_CASES) {
    const NetworkFailure failure{
        failure_cause_from_errno(c.error),
        *c.address == '\0' ? AddressKind::unknown : address_text_kind(c.address).value()};
    const auto note = local_network_note(failure, c.platform);
    EXPECT_EQ(note.has_value(), c.note)
        << c.error << " " << c.address << " " << (c.platform == Platform::macos ? "macOS" : "other");
    if (note) {
      EXPECT_EQ(*note, LOCAL_NETWORK_NOTE);
    }
  }
  // The note says what happens and where to allow it.
  EXPECT_NE(LOCAL_NETWORK_NOTE.find("macOS may be keeping Corvanel off the local network"),
            std::string_view::npos);
  EXPECT_NE(LOCAL_NETWORK_NOTE.find("System Settings → Privacy & Security → Local Network"),
            std::string_view::npos);
}

// Name resolution failures never bring the note, whatever the platform.
TEST(FailureText, NameFailuresNeverBringTheNote) {
  for (const FailureCause cause : {FailureCause::name_not_found, FailureCause::name_lookup_failed}) {
    EXPECT_FALSE(local_network_note({cause, AddressKind::unknown}, Platform::macos));
  }
}

TEST(FailureText, ThePsxRowNamesTheReasonWhereItHasRoom) {
  struct RowCase {
    FailureCause cause;
    int width;
    std::string row;
  };
  // The PSX row's field is 43 code points at the narrowest panel (60) and 71 at the widest (88).
  const RowCase cases[] = {
      {FailureCause::refused, 71, "Waiting for 127.0.0.1:10747 (refused: is PSX's network server on?)"},
      {FailureCause::refused, 66, "Waiting for 127.0.0.1:10747 (refused: is PSX's network server on?)"},
      {FailureCause::refused, 65, "Waiting for 127.0.0.1:10747 (refused)"},
      {FailureCause::refused, 43, "Waiting for 127.0.0.1:10747 (refused)"},
      {FailureCause::refused, 36, "Waiting for 127.0.0.1:10747"},
      {FailureCause::no_route, 43, "Waiting for 127.0.0.1:10747 (no route)"},
      {FailureCause::name_not_found, 44, "Waiting for 127.0.0.1:10747 (name not found)"},
      {FailureCause::name_not_found, 43, "Waiting for 127.0.0.1:10747"},
      {FailureCause::timed_out, 43, "Waiting for 127.0.0.1:10747 (timed out)"},
      {FailureCause::not_permitted, 43, "Waiting for 127.0.0.1:10747 (not permitted)"},
      {FailureCause::other, 71, "Waiting for 127.0.0.1:10747"},
  };
  for (const RowCase& c : cases) {
    EXPECT_EQ(waiting_row_text("127.0.0.1", 10747, c.cause, c.width), c.row) << c.width;
  }
}

TEST(FailureText, LogLinesNameTheReason) {
  EXPECT_EQ(waiting_event("127.0.0.1", 10747, FailureCause::refused),
            "Waiting for 127.0.0.1:10747 (refused: is PSX's network server on?)");
  EXPECT_EQ(waiting_event("psx.corvanel.test", 10747, FailureCause::name_not_found),
            "Waiting for psx.corvanel.test:10747 (name not found)");
  EXPECT_EQ(waiting_event("fd00::20", 10747, FailureCause::no_route),
            "Waiting for fd00::20:10747 (no route)");
  EXPECT_EQ(waiting_event("127.0.0.1", 10747, FailureCause::other), "Waiting for 127.0.0.1:10747");
  EXPECT_EQ(efb_send_failed_event("192.168.1.31:4000", FailureCause::no_route),
            "EFB: cannot send to 192.168.1.31:4000 (no route)");
  EXPECT_EQ(efb_send_failed_event("192.168.1.31:4000", FailureCause::refused),
            "EFB: nothing listens at 192.168.1.31:4000 (is the app open, and set to take a simulator's "
            "position on that port?)");
  EXPECT_EQ(efb_send_recovered_event("192.168.1.31:4000", FailureCause::no_route),
            "EFB: sending to 192.168.1.31:4000 again");
  EXPECT_EQ(efb_send_recovered_event("192.168.1.31:4000", FailureCause::refused),
            "EFB: 192.168.1.31:4000 no longer refuses (an app may listen there now, or its refusals are lost "
            "on the way)");
  // Every cause but `other` has its words.
  for (int cause = 0; cause < static_cast<int>(FailureCause::other); ++cause) {
    EXPECT_FALSE(failure_reason(static_cast<FailureCause>(cause)).empty()) << cause;
  }
}

TEST(FailureText, TheEfbRowFitsEveryPanelWidth) {
  for (int width = 43; width <= 71; ++width) {
    const std::string_view row = efb_local_network_row(width);
    EXPECT_LE(static_cast<int>(code_point_count(row)), width) << width;
    EXPECT_NE(row.find("Local Network"), std::string_view::npos) << width;
  }
  EXPECT_EQ(efb_local_network_row(71),
            "blocked by macOS? System Settings → Privacy & Security → Local Network");
}

TEST(FailureText, WrappingCutsAtSpacesWithinTheWidth) {
  EXPECT_EQ(wrapped_lines("aa bb cc", 5), (std::vector<std::string>{"aa bb", "cc"}));
  EXPECT_EQ(wrapped_lines("aa bb cc", 4), (std::vector<std::string>{"aa", "bb", "cc"}));
  EXPECT_EQ(wrapped_lines("abcdefg hi", 4), (std::vector<std::string>{"abcdefg", "hi"}));
  EXPECT_EQ(wrapped_lines("", 4), std::vector<std::string>{});
  for (const int width : {60, 88}) {
    std::string joined;
    for (const std::string& line : wrapped_lines(LOCAL_NETWORK_NOTE, width)) {
      EXPECT_LE(static_cast<int>(code_point_count(line)), width) << line;
      joined += (joined.empty() ? "" : " ") + line;
    }
    EXPECT_EQ(joined, LOCAL_NETWORK_NOTE);
  }
}

}  // namespace
}  // namespace corvanel

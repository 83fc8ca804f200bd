#include "console/event_log_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace corvanel {
namespace {

constexpr std::int64_t START_UTC = 1797368589;  // 2026-12-15T21:03:09Z

// Collects what is written; fails every write with `failure` when set.
class RecordingConsole final : public ConsoleOutput {
 public:
  void write(std::string_view text) override {
    if (failure) throw std::system_error(std::make_error_code(*failure), "writing");
    written += text;
  }
  void clear() override { ++clears; }

  std::string written;
  int clears = 0;
  std::optional<std::errc> failure;
};

// An event log on a recording console whose clocks the test sets: the UTC clock follows the
// monotonic one from START_UTC on.
struct LogHarness {
  RecordingConsole console;
  double now = 0.0;
  EventLogReport report{console, "127.0.0.1", 10747, [this] { return now; },
                        [this] { return START_UTC + static_cast<std::int64_t>(now); }};
  std::size_t taken = 0;

  // The lines written since the last call.
  std::vector<std::string> new_lines() {
    std::vector<std::string> lines;
    for (std::size_t end; (end = console.written.find('\n', taken)) != std::string::npos;
         taken = end + 1) {
      lines.push_back(console.written.substr(taken, end - taken));
    }
    return lines;
  }
};

using Lines = std::vector<std::string>;

TEST(EventLogReport, OneLinePerEventWithTheTimeFirst) {
  LogHarness log;
  log.report.channel_ready();
  log.report.connecting();
  log.report.connected();
  log.report.received(3);
  log.now = 0.5;
  log.report.posted(AircraftState(), true, false);
  log.report.posted(AircraftState(), false, true);
  log.now = 2.0;
  log.report.lost(ConnectionLoss::closed_by_psx);
  log.report.stopped(true);
  EXPECT_EQ(log.new_lines(),
            (Lines{"2026-12-15T21:03:09Z Corvanel macOS v1.0: Notification channel ready",
                   "2026-12-15T21:03:09Z Connecting to 127.0.0.1:10747",
                   "2026-12-15T21:03:09Z Connected (127.0.0.1:10747)",
                   "2026-12-15T21:03:09Z Posting notifications",
                   "2026-12-15T21:03:11Z Reconnecting: connection to 127.0.0.1:10747 lost (closed by PSX)",
                   "2026-12-15T21:03:11Z Stopped."}));
  EXPECT_EQ(log.console.clears, 0);
  for (const char byte : log.console.written) {
    EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << int(byte);
  }
}

TEST(EventLogReport, AnOutageIsReportedOnceThenEveryTenMinutes) {
  LogHarness log;
  const auto attempt_every_two_seconds_until = [&](double end) {
    for (; log.now < end; log.now += 2.0) {
      log.report.connecting();
      log.report.waiting({});
    }
  };
  attempt_every_two_seconds_until(2.0);
  EXPECT_EQ(log.new_lines(), (Lines{"2026-12-15T21:03:09Z Connecting to 127.0.0.1:10747",
                                    "2026-12-15T21:03:09Z Waiting for 127.0.0.1:10747"}));
  attempt_every_two_seconds_until(600.0);
  EXPECT_EQ(log.new_lines(), Lines{});
  attempt_every_two_seconds_until(1200.0);  // the attempt at 600 s reminds
  EXPECT_EQ(log.new_lines(), Lines{"2026-12-15T21:13:09Z Still waiting for 127.0.0.1:10747"});
  attempt_every_two_seconds_until(1798.0);  // and the one at 1200 s
  EXPECT_EQ(log.new_lines(), Lines{"2026-12-15T21:23:09Z Still waiting for 127.0.0.1:10747"});
  log.report.connecting();  // 598 s after the last reminder: none
  log.report.connected();
  EXPECT_EQ(log.new_lines(), Lines{"2026-12-15T21:33:07Z Connected (127.0.0.1:10747)"});

  // A new outage after a lost connection begins with its own lines again.
  log.report.lost(ConnectionLoss::stopped_answering);
  log.now += 2.0;
  log.report.connecting();
  log.report.waiting({});
  log.now += 2.0;
  log.report.connecting();
  EXPECT_EQ(log.new_lines(),
            (Lines{"2026-12-15T21:33:07Z Reconnecting: connection to 127.0.0.1:10747 lost (PSX stopped answering)",
                   "2026-12-15T21:33:09Z Connecting to 127.0.0.1:10747",
                   "2026-12-15T21:33:09Z Waiting for 127.0.0.1:10747"}));
}

TEST(EventLogReport, SummaryEveryTenMinutesWhileConnectedWithCountsSinceStart) {
  LogHarness log;
  log.report.connecting();
  log.report.connected();
  log.new_lines();
  const auto receive_each_second_until = [&](double end, std::size_t lines) {
    for (; log.now < end; log.now += 1.0) {
      log.report.received(lines);
      log.report.posted(AircraftState(), false, true);
    }
  };
  receive_each_second_until(600.0, 2);
  EXPECT_EQ(log.new_lines(), Lines{});
  receive_each_second_until(601.0, 2);
  // Counted before the post of the same step.
  EXPECT_EQ(log.new_lines(),
            Lines{"2026-12-15T21:13:09Z Summary: 600 posts, 1202 lines received, 0 reconnections "
                  "since start"});

  // A short loss keeps the rhythm; the reconnection counts.
  log.report.lost(ConnectionLoss::reset);
  log.report.connecting();
  log.report.connected();
  log.new_lines();
  receive_each_second_until(1201.0, 1);
  EXPECT_EQ(log.new_lines(),
            Lines{"2026-12-15T21:23:09Z Summary: 1200 posts, 1802 lines received, 1 reconnection "
                  "since start"});

  // After an outage longer than ten minutes the next summary is ten minutes after connecting.
  log.report.lost(ConnectionLoss::failed);
  log.report.connecting();
  log.now = 2400.0;
  log.report.connected();
  log.new_lines();
  receive_each_second_until(2999.0, 0);
  EXPECT_EQ(log.new_lines(), Lines{});
  receive_each_second_until(3001.0, 0);
  EXPECT_EQ(log.new_lines(),
            Lines{"2026-12-15T21:53:09Z Summary: 1801 posts, 1802 lines received, 2 reconnections "
                  "since start"});
}

TEST(StatusReport, StopIsDroppedOnlyWhenTheOutputHasGone) {
  for (const std::errc gone : {std::errc::io_error, std::errc::broken_pipe}) {
    LogHarness log;
    log.console.failure = gone;
    EXPECT_NO_THROW(log.report.stopped(false));
    EXPECT_NO_THROW(write_unless_output_gone(log.console, "\n"));
  }
  LogHarness log;
  log.console.failure = std::errc::no_space_on_device;
  EXPECT_THROW(log.report.stopped(false), std::system_error);
  EXPECT_THROW(write_unless_output_gone(log.console, "\n"), std::system_error);
  // Only the stop is forgiven: every other event's failure goes on.
  log.console.failure = std::errc::io_error;
  EXPECT_THROW(log.report.connected(), std::system_error);
}

TEST(EventLogReport, EfbEventsAreLinesOfTheirOwn) {
  LogHarness log;
  log.now = 4.0;
  log.report.efb_event("EFB found: sending GDL90 to 192.168.1.31:4000");
  EXPECT_EQ(log.new_lines(), (Lines{"2026-12-15T21:03:13Z EFB found: sending GDL90 to 192.168.1.31:4000"}));
}

// A reason is told with the first failure and again only when it changes; the Local Network note
// once per outage, and only on macOS.
TEST(EventLogReport, TheReasonIsToldOncePerChangeAndTheNoteOncePerOutage) {
  const NetworkFailure refused{FailureCause::refused, AddressKind::private_network};
  const NetworkFailure no_route{FailureCause::no_route, AddressKind::private_network};
  for (const Platform platform : {Platform::macos, Platform::other}) {
    RecordingConsole console;
    double now = 0.0;
    EventLogReport report(console, "192.168.1.20", 10747, [&] { return now; },
                          [] { return START_UTC; }, platform);
    const auto attempts = [&](const NetworkFailure& why, int count) {
      for (int i = 0; i < count; ++i, now += 2.0) {
        report.connecting();
        report.waiting(why);
      }
    };
    attempts(no_route, 3);
    attempts(refused, 3);
    attempts(no_route, 2);
    report.connecting();
    report.connected();
    report.lost(ConnectionLoss::stopped_answering);
    attempts(no_route, 2);
    const std::string time = "2026-12-15T21:03:09Z ";
    const std::string note = time + std::string(LOCAL_NETWORK_NOTE) + "\n";
    const bool mac = platform == Platform::macos;
    EXPECT_EQ(console.written,
              time + "Connecting to 192.168.1.20:10747\n" +
                  time + "Waiting for 192.168.1.20:10747 (no route)\n" + (mac ? note : "") +
                  time + "Waiting for 192.168.1.20:10747 (refused: is PSX's network server on?)\n" +
                  time + "Waiting for 192.168.1.20:10747 (no route)\n" +
                  time + "Connected (192.168.1.20:10747)\n" +
                  time + "Reconnecting: connection to 192.168.1.20:10747 lost (PSX stopped answering)\n" +
                  time + "Connecting to 192.168.1.20:10747\n" +
                  time + "Waiting for 192.168.1.20:10747 (no route)\n" + (mac ? note : ""));
  }
}

// With host "auto": one line when the looking begins, one per search that finds nothing, the
// note once per outage (also across the attempts at the known address), and the address found
// in every later line.
TEST(EventLogReport, ASearchIsToldOncePerSearchWithTheNoteOncePerOutage) {
  const NetworkFailure no_route{FailureCause::no_route, AddressKind::private_network};
  const std::vector<SearchStep> steps =
      search_steps({{"en0", true, false, false, 0xC0A80125, 0xFFFFFF00}}, std::nullopt);
  RecordingConsole console;
  double now = 0.0;
  EventLogReport report(console, "auto", 10747, [&] { return now; }, [] { return START_UTC; },
                        Platform::macos);
  const auto search = [&](std::optional<NetworkFailure> kept_off) {
    for (const SearchStep& step : steps) {
      report.searching(step, 0);
      report.searching(step, step.addresses.size());
    }
    report.nothing_found(steps, kept_off);
  };
  search(no_route);
  now += 30.0;
  search(no_route);
  report.search_event("PSX found at 192.168.1.20");
  report.psx_address("192.168.1.20", false);
  report.connected();
  report.lost(ConnectionLoss::closed_by_psx);
  report.connecting();
  report.waiting(no_route);
  search(std::nullopt);
  report.psx_address("127.0.0.1", true);
  report.connected();
  const std::string time = "2026-12-15T21:03:09Z ";
  const std::string nothing =
      time + "No PSX on this Mac or 192.168.1.0/24 (253 addresses); looking again in 30 s\n";
  const std::string note = time + std::string(LOCAL_NETWORK_NOTE) + "\n";
  EXPECT_EQ(console.written,
            time + "Looking for PSX on this Mac and its networks\n" + nothing + note + nothing +
                time + "PSX found at 192.168.1.20\n" +
                time + "Connected (192.168.1.20:10747, found on the network)\n" +
                time + "Reconnecting: connection to 192.168.1.20:10747 lost (closed by PSX)\n" +
                time + "Connecting to 192.168.1.20:10747\n" +
                time + "Waiting for 192.168.1.20:10747 (no route)\n" + note + nothing +
                time + "Connected (127.0.0.1:10747)\n");
}

TEST(EventLogReport, EfbSendFailuresAreLinesOfTheirOwnWithTheNoteWhereItApplies) {
  RecordingConsole console;
  EventLogReport report(console, "127.0.0.1", 10747, [] { return 0.0; }, [] { return START_UTC; },
                        Platform::macos);
  report.efb_send_failed("192.168.1.31:4000", {FailureCause::not_permitted, AddressKind::private_network});
  report.efb_send_recovered("192.168.1.31:4000", {FailureCause::not_permitted, AddressKind::private_network});
  report.efb_send_failed("203.0.113.9:4000", {FailureCause::no_route, AddressKind::other});
  report.efb_send_failed("192.168.1.31:4000", {FailureCause::refused, AddressKind::private_network});
  report.efb_send_recovered("192.168.1.31:4000", {FailureCause::refused, AddressKind::private_network});
  const std::string time = "2026-12-15T21:03:09Z ";
  EXPECT_EQ(console.written, time + "EFB: cannot send to 192.168.1.31:4000 (not permitted)\n" + time +
                                 std::string(LOCAL_NETWORK_NOTE) + "\n" + time +
                                 "EFB: sending to 192.168.1.31:4000 again\n" + time +
                                 "EFB: cannot send to 203.0.113.9:4000 (no route)\n" + time +
                                 "EFB: nothing listens at 192.168.1.31:4000 (is the app open, and set to take a "
                                 "simulator's position on that port?)\n" +
                                 time + "EFB: 192.168.1.31:4000 no longer refuses (an app may listen there now, "
                                        "or its refusals are lost on the way)\n");
}

}  // namespace
}  // namespace corvanel

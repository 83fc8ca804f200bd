// When the program posts: only once the state is ready, never closer than 0.5 s while PSX
// streams, about once a second while PSX is silent; after a lost connection only once the fresh
// state is ready again; and it keeps working after a peer sends an endless line.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/expected_panels.h"
#include "e2e/monotonic_seconds.h"
#include "e2e/psx_script.h"
#include "e2e/standin_session.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
constexpr int BOX_WIDTH_AT_80_COLUMNS = 78;

// The log's "t" of every post, in order.
std::vector<double> post_times(const StandinLog& log) {
  std::vector<double> times;
  for (const Json& post : log.posts()) times.push_back(post.at("t").get<double>());
  return times;
}

std::vector<double> spacings(const std::vector<double>& times) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
  return gaps;
}

// The payload text with the value of its "time" member taken out.
std::string without_time(const std::string& payload) {
  const std::size_t start = payload.find("\"time\":");
  const std::size_t end = payload.find(',', start);
  if (start == std::string::npos || end == std::string::npos) return payload;
  return payload.substr(0, start) + payload.substr(end);
}

std::string example_payload_without_time() {
  return std::string(EXAMPLE_PAYLOAD_BEFORE_TIME)
             .substr(0, EXAMPLE_PAYLOAD_BEFORE_TIME.size() - std::string_view("\"time\":").size()) +
         std::string(EXAMPLE_PAYLOAD_AFTER_TIME);
}

// Makes the state ready and waits for the first post, then ends the connection from the server
// with `end`, waits for the "Reconnecting" panel and for the next connection's registration.
// `pause_s` gets the time from the end to the next connection; neither connection got "exit".
void lose_connection_after_a_post(StandinSession& session, void (FakePsxServer::*end)(),
                                  double& pause_s) {
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(1, WAIT_S));
  const double ended_at = monotonic_seconds();
  (session.server().*end)();
  const auto reconnecting =
      expected_connection_panel(BOX_WIDTH_AT_80_COLUMNS, "Reconnecting", CHANNEL_READY);
  ASSERT_TRUE(session.wait_for_screen(
      [&](const TerminalScreen& screen) { return screen.lines() == reconnecting; }, WAIT_S))
      << joined(session.screen().lines()) << session.process().error_output();
  ASSERT_TRUE(session.wait_for_registration(1, WAIT_S));
  const auto connections = session.server().connections();
  pause_s = connections[1].accepted_at_s - ended_at;
  std::printf("new connection %.3f s after the old one ended\n", pause_s);
  EXPECT_EQ(connections[0].received, REGISTRATION);
  EXPECT_EQ(connections[1].received, REGISTRATION);
}

TEST(E2eReadiness, NothingPostedBeforePositionAndUsableAirspeed) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(OTHER_LINES));
  const std::string not_ready = std::string(POSITION_LINE) + std::string(AIRSPEED_PLACEHOLDER_LINE);
  ASSERT_TRUE(session.server().send_repeatedly(not_ready, 0.1, 1.2));
  EXPECT_TRUE(session.log().posts().empty());
  EXPECT_TRUE(session.log().calls("CFDictionaryCreateMutable").empty());
  const int port = session.server().port();
  EXPECT_EQ(joined(session.screen().lines()),
            joined(expected_connection_panel(BOX_WIDTH_AT_80_COLUMNS,
                                             "Connected (" + endpoint_text("127.0.0.1", port) + ")",
                                             CHANNEL_READY)));

  // The first post of a connection is not held back.
  const double ready_at = monotonic_seconds();
  ASSERT_TRUE(session.server().send(AIRSPEED_LINE));
  ASSERT_TRUE(session.wait_for_posts(1, WAIT_S));
  // The post after the airspeed proves the program read the lines before it; had any of them
  // made the state ready, a post would have come before the airspeed was sent.
  EXPECT_GE(post_times(session.log())[0], ready_at);
  const double posted_after = post_times(session.log())[0] - ready_at;
  std::printf("first post %.1f ms after the state became ready\n", posted_after * 1000);
  EXPECT_LT(posted_after, 0.4);
}

TEST(E2eCadence, NeverCloserThanHalfASecondWhileStreaming) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.server().send_repeatedly(POSITION_LINE, 0.05, 3.0));
  const std::vector<double> gaps = spacings(post_times(session.log()));
  ASSERT_GE(gaps.size(), 4u);
  double total = 0;
  for (const double gap : gaps) {
    // The log's time stamps come a little after the program's own clock readings.
    // The 0.5 s gate itself is pinned exactly by the bridge's unit test with an injected clock.
    EXPECT_GE(gap, 0.5 - 0.05);
    EXPECT_LE(gap, 0.8);
    total += gap;
  }
  const double mean = total / static_cast<double>(gaps.size());
  std::printf("%zu posts while streaming every 50 ms, mean spacing %.3f s, range %.3f..%.3f s\n",
              gaps.size() + 1, mean, *std::min_element(gaps.begin(), gaps.end()),
              *std::max_element(gaps.begin(), gaps.end()));
  EXPECT_LE(mean, 0.65);
}

TEST(E2eCadence, AboutOnceASecondWithTheSameValuesWhileSilent) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(4, WAIT_S));
  const StandinLog log = session.log();
  const std::vector<double> gaps = spacings(post_times(log));
  for (const double gap : gaps) {
    EXPECT_GE(gap, 0.9);
    EXPECT_LE(gap, 1.5);
    std::printf("silent spacing %.3f s\n", gap);
  }
  for (const std::string& payload : log.posted_payloads()) {
    EXPECT_EQ(without_time(payload), example_payload_without_time());
  }
}

TEST(E2eLostConnection, ReconnectingPanelThenNewAttemptAfterTwoSecondsWithAFreshState) {
  StandinSession session;
  FakePsxServer& server = session.server();
  const int port = server.port();
  const std::string connected = "Connected (" + endpoint_text("127.0.0.1", port) + ")";
  double pause = 0.0;
  lose_connection_after_a_post(session, &FakePsxServer::close_latest, pause);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  EXPECT_GE(pause, 1.95);
  EXPECT_LE(pause, 2.8);

  // A fresh state: the position alone does not make it ready, although the old one was.
  ASSERT_TRUE(server.send_repeatedly(POSITION_LINE, 0.1, 1.2));
  EXPECT_EQ(session.log().posts().size(), 1u);
  const auto connected_panel =
      expected_connection_panel(BOX_WIDTH_AT_80_COLUMNS, connected, CHANNEL_READY);
  EXPECT_EQ(joined(session.screen().lines()), joined(connected_panel));
  EXPECT_TRUE(
      std::find(session.screen().erased_screens().begin(), session.screen().erased_screens().end(),
                expected_connection_panel(
                    BOX_WIDTH_AT_80_COLUMNS, "Connecting to " + endpoint_text("127.0.0.1", port),
                    CHANNEL_READY)) != session.screen().erased_screens().end());

  // Ready again: the first post of the new connection is drawn on a cleared screen. It proves
  // the program read the positions before, which alone made no post.
  const double ready_again_at = monotonic_seconds();
  ASSERT_TRUE(server.send(AIRSPEED_LINE));
  ASSERT_TRUE(session.wait_for_posts(2, WAIT_S));
  EXPECT_GE(post_times(session.log())[1], ready_again_at);
  ASSERT_TRUE(session.wait_for_screen(
      [](const TerminalScreen& screen) { return screen.lines().size() == 9; }, WAIT_S));
  const TerminalScreen screen = session.screen();
  EXPECT_EQ(joined(screen.erased_screens().back()), joined(connected_panel));
  const std::string output = session.process().output();
  EXPECT_EQ(output.find("\x1b[9A", output.rfind("\x1b[2J")), std::string::npos);
}

TEST(E2eLostConnection, ResetByThePeerIsALostConnectionAndNotAFailure) {
  StandinSession session;
  double pause = 0.0;
  lose_connection_after_a_post(session, &FakePsxServer::reset_latest, pause);
  ASSERT_FALSE(testing::Test::HasFatalFailure());
  EXPECT_GE(pause, 1.95);

  const StandinSession::Stopped stopped = session.interrupt_and_wait(WAIT_S);
  ASSERT_TRUE(stopped.status.has_value());
  EXPECT_TRUE(stopped.status->exited);
  EXPECT_EQ(stopped.status->code, 0);
  EXPECT_EQ(session.process().error_output(), "");
}

TEST(E2eLongLine, ThreeMebibytesWithoutLineFeedAreDroppedAndLaterLinesStillCount) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  // The endless line starts like a usable airspeed line (with an airspeed of its own, 300 kt);
  // it must not count.
  ASSERT_TRUE(session.server().send("Qs483=3000;-50;-28;285;62;-95" + std::string(3 * 1024 * 1024, 'x')));
  ASSERT_TRUE(session.server().send(std::string(OTHER_LINES) + std::string(POSITION_LINE)));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(session.log().posts().empty());
  // However late the program reads the lines above, more than one receive's worth of empty lines
  // keeps them apart from the block below: had the endless line counted, a post with 300 kt would
  // come first.
  ASSERT_TRUE(session.server().send(std::string(16384, '\n') + example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(1, 10.0));
  EXPECT_EQ(without_time(session.log().posted_payloads()[0]), example_payload_without_time());
  EXPECT_FALSE(session.process().wait_for_exit(0.0).has_value());
}

}  // namespace
}  // namespace corvanel::e2e

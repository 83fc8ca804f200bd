// Output that does not drain: a terminal whose output the user stopped (Ctrl-S) and a pipe
// nobody reads. A write blocked on it must not hold the program: SIGINT, SIGTERM and SIGHUP each
// stop it at once, the unwritten output and "Stopped." are dropped, "exit" still goes to PSX on
// the held connection, and the status is 0.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/psx_script.h"
#include "e2e/standin_session.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
// The stop, from the signal to the end of the process, including the short wait to write
// "Stopped." that cannot succeed here: about 30 ms. With the sanitizers, their checks at exit
// alone take 100 ms and more on a busy machine.
#ifdef CORVANEL_SANITIZED_BUILD
constexpr double STOP_BOUND_S = 2.0;
#else
constexpr double STOP_BOUND_S = 0.1;
#endif
// Posts come at least every 1.0 s (the receive timeout) while the program runs freely, so no post
// for this long means the program is held in a write.
constexpr double QUIET_S = 1.6;
// A pipe of one page fills after a few panels.
constexpr double PIPE_FILL_WAIT_S = 15.0;

std::size_t post_count(const StandinSession& session) { return session.log().posts().size(); }

// Waits until no post has come for QUIET_S (at most `timeout_s`); returns whether it came to that.
bool await_posts_held(const StandinSession& session, double timeout_s) {
  const double deadline = monotonic_seconds() + timeout_s;
  std::size_t posts = post_count(session);
  double quiet_since = monotonic_seconds();
  while (monotonic_seconds() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t now_posts = post_count(session);
    if (now_posts != posts) {
      posts = now_posts;
      quiet_since = monotonic_seconds();
    } else if (monotonic_seconds() - quiet_since >= QUIET_S) {
      return true;
    }
  }
  return false;
}

void make_ready(StandinSession& session) {
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
}

struct StallCase {
  std::string name;
  bool output_on_terminal;
  bool log;
  // Brings the program into a write that cannot finish.
  std::function<void(StandinSession&)> stall;
};

void PrintTo(const StallCase& stall, std::ostream* out) { *out << stall.name; }

const StallCase STALLS[] = {
    {"terminal_stopped_while_posting_panels", true, false,
     [](StandinSession& session) {
       make_ready(session);
       ASSERT_TRUE(session.wait_for_posts(2, WAIT_S));
       session.process().stop_terminal_output();
       ASSERT_TRUE(await_posts_held(session, WAIT_S)) << "the panels still drain";
     }},
    {"terminal_stopped_before_the_first_post_log", true, true,
     [](StandinSession& session) {
       ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
       ASSERT_TRUE(session.process().wait_for_output(
           [](const std::string& output) { return output.find("Connected (") != std::string::npos; },
           WAIT_S));
       session.process().stop_terminal_output();
       std::this_thread::sleep_for(std::chrono::milliseconds(100));
       ASSERT_TRUE(session.server().send(example_aircraft_block()));
       ASSERT_TRUE(session.wait_for_posts(1, WAIT_S));
       ASSERT_TRUE(await_posts_held(session, WAIT_S)) << "the log still drains";
       EXPECT_EQ(session.process().output().find("Posting notifications"), std::string::npos);
     }},
    {"pipe_unread_while_posting_panels", false, false,
     [](StandinSession& session) {
       make_ready(session);
       ASSERT_TRUE(session.wait_for_posts(2, WAIT_S));
       session.process().stop_reading_output();
       ASSERT_TRUE(await_posts_held(session, PIPE_FILL_WAIT_S)) << "the pipe never filled";
     }},
};

struct Signal {
  int number;
  const char* name;
};

const Signal SIGNALS[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

void PrintTo(const Signal& signal, std::ostream* out) { *out << signal.name; }

class E2eStalledOutput : public testing::TestWithParam<std::tuple<Signal, StallCase>> {};

TEST_P(E2eStalledOutput, SignalStopsAtOnceAndTakesLeaveOfPsx) {
  const auto& [signal, stall] = GetParam();
  SessionOptions options;
  options.output_on_terminal = stall.output_on_terminal;
  if (stall.log) options.extra_arguments = {"--log"};
  StandinSession session(options);
  stall.stall(session);
  ASSERT_FALSE(HasFatalFailure());

  const StandinSession::Stopped stopped = session.signal_and_wait(signal.number, WAIT_S);
  ASSERT_TRUE(stopped.status.has_value()) << "still running " << WAIT_S << " s after the signal";
  EXPECT_TRUE(stopped.status->exited) << "ended by signal " << stopped.status->signal;
  EXPECT_EQ(stopped.status->code, 0);
  EXPECT_LT(stopped.latency_s, STOP_BOUND_S);
  EXPECT_EQ(session.process().error_output(), "");
  EXPECT_EQ(session.process().output().find("Stopped."), std::string::npos);

  const auto received = session.server().received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value()) << "a connection is still open";
  EXPECT_EQ(*received,
            std::vector<std::string>{std::string(REGISTRATION) + std::string(EXIT_LINE)});
}

std::string case_name(const testing::TestParamInfo<std::tuple<Signal, StallCase>>& tested) {
  return std::string(std::get<0>(tested.param).name) + "_" + std::get<1>(tested.param).name;
}

INSTANTIATE_TEST_SUITE_P(Signal, E2eStalledOutput,
                         testing::Combine(testing::ValuesIn(SIGNALS), testing::ValuesIn(STALLS)),
                         case_name);

}  // namespace
}  // namespace corvanel::e2e

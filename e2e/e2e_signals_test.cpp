// SIGTERM (a service manager stopping the program) and SIGHUP (its Terminal window closed) stop
// it exactly as SIGINT does, in every stage and in both status styles: status 0, "Stopped." last,
// and "exit" sent exactly when a connection is held.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/psx_script.h"
#include "e2e/standin_session.h"
#include "e2e/unanswered_port.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
constexpr auto INSIDE_THE_STAGE = std::chrono::milliseconds(150);

bool output_contains(StandinSession& session, const std::string& piece) {
  return session.process().wait_for_output(
      [&](const std::string& output) { return output.find(piece) != std::string::npos; }, WAIT_S);
}

struct Stage {
  std::string name;
  bool refusing_port;  // the program is sent to a port that refuses instead of the fake server
  // Brings the session into the stage; gets the host:port the program addresses.
  std::function<void(StandinSession&, const std::string& endpoint)> enter;
  bool live_panel_drawn;  // a post was reported since the last connection was made
  // What each accepted connection received by the end, in order.
  std::vector<std::string> received;
};

void PrintTo(const Stage& stage, std::ostream* out) { *out << stage.name; }

void post_twice(StandinSession& session) {
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(2, WAIT_S));
}

const std::string REGISTERED = std::string(REGISTRATION);
const std::string REGISTERED_AND_LEFT = std::string(REGISTRATION) + std::string(EXIT_LINE);

const Stage STAGES[] = {
    {"waiting_between_attempts", true,
     [](StandinSession& session, const std::string& endpoint) {
       ASSERT_TRUE(output_contains(session, "Waiting for " + endpoint));
       std::this_thread::sleep_for(INSIDE_THE_STAGE);  // inside the 2.0 s pause
     },
     false, {}},
    {"connected_not_ready", false,
     [](StandinSession& session, const std::string& endpoint) {
       ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
       ASSERT_TRUE(session.server().send(POSITION_LINE));
       ASSERT_TRUE(output_contains(session, "Connected (" + endpoint + ")"));
       std::this_thread::sleep_for(INSIDE_THE_STAGE);
     },
     false, {REGISTERED_AND_LEFT}},
    {"posting", false, [](StandinSession& session, const std::string&) { post_twice(session); },
     true, {REGISTERED_AND_LEFT}},
    {"reconnecting_pause", false,
     [](StandinSession& session, const std::string&) {
       post_twice(session);
       session.server().close_latest();
       ASSERT_TRUE(output_contains(session, "Reconnecting"));
       std::this_thread::sleep_for(INSIDE_THE_STAGE);  // inside the 2.0 s pause
     },
     true, {REGISTERED}},
};

enum class Style { panels, log };

void PrintTo(Style style, std::ostream* out) { *out << (style == Style::log ? "log" : "panels"); }

struct Signal {
  int number;
  const char* name;
};

const Signal SIGNALS[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

void PrintTo(const Signal& signal, std::ostream* out) { *out << signal.name; }

class E2eStopOn : public testing::TestWithParam<std::tuple<Signal, Stage, Style>> {};

TEST_P(E2eStopOn, SignalInStageEndsLikeAnInterrupt) {
  const auto& [signal, stage, style] = GetParam();
  UnansweredPort refusing(false);
  SessionOptions options;
  if (stage.refusing_port) options.port = refusing.port();
  if (style == Style::log) {
    options.output_on_terminal = false;
    options.extra_arguments = {"--log"};
  }
  StandinSession session(options);
  const int port = stage.refusing_port ? refusing.port() : session.server().port();
  stage.enter(session, "127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(HasFatalFailure());

  const StandinSession::Stopped stopped = session.signal_and_wait(signal.number, WAIT_S);
  ASSERT_TRUE(stopped.status.has_value()) << "still running " << WAIT_S << " s after the signal";
  EXPECT_TRUE(stopped.status->exited) << "ended by signal " << stopped.status->signal;
  EXPECT_EQ(stopped.status->code, 0);
  EXPECT_EQ(session.process().error_output(), "");
  const std::string output = session.process().output();
  if (style == Style::panels) {
    EXPECT_TRUE(output.ends_with(stage.live_panel_drawn ? "┘\n\nStopped.\n" : "┘\nStopped.\n"))
        << output.substr(output.size() - std::min<std::size_t>(output.size(), 40));
  } else {
    EXPECT_TRUE(output.ends_with("Z Stopped.\n")) << output;
    EXPECT_EQ(output.find("\n\n"), std::string::npos) << output;
  }

  const auto received = session.server().received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value()) << "a connection is still open";
  EXPECT_EQ(*received, stage.received);
}

// A Terminal window that closes: the kernel sends SIGHUP, and the terminal is gone, so the panel
// mode's "Stopped." cannot be written (EIO). The program still takes leave of PSX and ends with
// status 0 and nothing on standard error.
class E2eTerminalClosed : public testing::TestWithParam<Style> {};

TEST_P(E2eTerminalClosed, WhilePostingStopsCleanly) {
  SessionOptions options;
  if (GetParam() == Style::log) {
    options.output_on_terminal = false;
    options.extra_arguments = {"--log"};
  }
  StandinSession session(options);
  post_twice(session);
  ASSERT_FALSE(HasFatalFailure());
  session.process().hang_up();
  const auto status = session.process().wait_for_exit(WAIT_S);
  ASSERT_TRUE(status.has_value()) << "still running " << WAIT_S << " s after the hang-up";
  EXPECT_TRUE(status->exited) << "ended by signal " << status->signal;
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(session.process().error_output(), "");
  if (GetParam() == Style::log) {
    EXPECT_TRUE(session.process().output().ends_with("Z Stopped.\n"));
  }
  const auto received = session.server().received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value()) << "a connection is still open";
  EXPECT_EQ(*received, std::vector<std::string>{REGISTERED_AND_LEFT});
}

// Started under nohup, with SIGHUP ignored: it stays ignored, so the program goes on posting
// after one, and SIGINT still stops it as usual.
TEST(E2eUnderNohup, HangUpSignalStaysIgnored) {
  SessionOptions options;
  options.output_on_terminal = false;
  options.extra_arguments = {"--log"};
  options.hang_up_ignored = true;
  StandinSession session(options);
  post_twice(session);
  ASSERT_FALSE(HasFatalFailure());
  session.process().send_signal(SIGHUP);
  const std::size_t posts = session.log().posts().size();
  // Posts go on at least every 1.0 s (the receive timeout) while the program runs.
  EXPECT_TRUE(session.wait_for_posts(posts + 2, WAIT_S)) << "posts stopped after SIGHUP";
  EXPECT_FALSE(session.process().wait_for_exit(0.0).has_value()) << "ended by SIGHUP";

  const StandinSession::Stopped stopped = session.interrupt_and_wait(WAIT_S);
  ASSERT_TRUE(stopped.status.has_value()) << "still running " << WAIT_S << " s after SIGINT";
  EXPECT_TRUE(stopped.status->exited) << "ended by signal " << stopped.status->signal;
  EXPECT_EQ(stopped.status->code, 0);
  const std::string output = session.process().output();
  EXPECT_TRUE(output.ends_with("Z Stopped.\n")) << output;
  EXPECT_EQ(output.find("Stopped."), output.rfind("Stopped.")) << output;
  const auto received = session.server().received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value()) << "a connection is still open";
  EXPECT_EQ(*received, std::vector<std::string>{REGISTERED_AND_LEFT});
}

INSTANTIATE_TEST_SUITE_P(Style, E2eTerminalClosed, testing::Values(Style::panels, Style::log),
                         [](const testing::TestParamInfo<Style>& tested) {
                           return tested.param == Style::log ? "log" : "panels";
                         });

using Case = std::tuple<Signal, Stage, Style>;

std::string case_name(const testing::TestParamInfo<Case>& tested) {
  const Signal& signal = std::get<0>(tested.param);
  const Stage& stage = std::get<1>(tested.param);
  const bool log = std::get<2>(tested.param) == Style::log;
  return std::string(signal.name) + "_" + stage.name + (log ? "_log" : "_panels");
}

INSTANTIATE_TEST_SUITE_P(Signal, E2eStopOn,
                         testing::Combine(testing::ValuesIn(SIGNALS), testing::ValuesIn(STAGES),
                                          testing::Values(Style::panels, Style::log)),
                         case_name);

}  // namespace
}  // namespace corvanel::e2e

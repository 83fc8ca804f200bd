// corvanel-observe as the witness of what the bridge posts, both run as users run them: on a Mac
// the real programs and the real distributed notification center, elsewhere the stand-in builds
// and the stand-in's delivery between processes (in a notification folder of the test's own).
// psx-sim replays a recorded session; every payload the witness prints must be what the core
// library computes from the same recorded lines. Also: the bridge's exit on Ctrl-C, its --log
// mode, and the witness's own stopping rules. ("exit" to PSX on Ctrl-C is checked by the
// Homebrew formula's test block, which runs here and on a Mac against the real program.) Built
// into the Darwin tests too (CORVANEL_E2E_ON_DARWIN), where the bridge and the witness are the
// shipped Mac programs inside the Darwin userland, on its distributed center.

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/program_host.h"
#include "e2e/psx_sim_run.h"
#include "e2e/pty_process.h"
#include "e2e/replay_judge.h"
#include "e2e/standin_log.h"

namespace corvanel::e2e {
namespace {

constexpr double READY_TIMEOUT_S = 10.0;
constexpr double STOP_TIMEOUT_S = 5.0;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

bool exited_with(const std::optional<ExitStatus>& status, int code) {
  return status && status->exited && status->code == code;
}

// How a wait for a process ended, for a failure's message.
std::string told(const std::optional<ExitStatus>& status) {
  if (!status) return "still running at the end of the wait";
  return status->exited ? "exited with " + std::to_string(status->code)
                        : "ended by signal " + std::to_string(status->signal);
}

// Waits until `process` has written nothing new for `quiet_s`, or `limit_s` have passed.
void wait_until_quiet(const PtyProcess& process, double quiet_s, double limit_s) {
  const double give_up = monotonic_seconds() + limit_s;
  std::size_t written = process.output().size();
  double quiet_since = monotonic_seconds();
  while (monotonic_seconds() < give_up && monotonic_seconds() - quiet_since < quiet_s) {
    usleep(50000);
    if (process.output().size() != written) {
      written = process.output().size();
      quiet_since = monotonic_seconds();
    }
  }
}

// Where the bridge and the witness run.
const ProgramHost& host() {
#ifdef CORVANEL_E2E_ON_DARWIN
  static const ProgramHost chosen = ProgramHost::from_environment();
#else
  static const ProgramHost chosen = ProgramHost::under_test();
#endif
  return chosen;
}

std::string bridge_program() {
  return host().is_darwin() ? host().product_program("corvanel") : CORVANEL_BRIDGE_EXECUTABLE;
}

std::string observer_program() {
  return host().is_darwin() ? host().product_program("corvanel-observe") : CORVANEL_OBSERVE_EXECUTABLE;
}

// Whether registering with the center shows nowhere, as on a Mac and in the Darwin userland.
bool registration_unseen() {
#ifdef __APPLE__
  return true;
#else
  return host().is_darwin();
#endif
}

// A notification folder of the test's own for the stand-in's delivery, so that other programs
// posting on this machine do not reach the witness. Unused on a Mac.
class Witnessed : public testing::Test {
 protected:
  void SetUp() override {
#ifdef CORVANEL_E2E_ON_DARWIN
    if (!host().is_darwin()) {
      GTEST_SKIP() << "no Darwin userland: CORVANEL_E2E_DARWIN_PRODUCT names no unpacked macOS "
                      "tarball (the darwin stage of scripts/test sets it)";
    }
#endif
    char base[] = "/tmp/corvanel-e2e-observe-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    folder_ = base_ + "/notify";
  }

  void TearDown() override {
    if (base_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(base_, error);
    EXPECT_FALSE(error) << error.message();
  }

  std::unique_ptr<PtyProcess> start(const std::string& program, const std::vector<std::string>& arguments,
                                    bool output_on_terminal,
                                    std::vector<std::pair<std::string, std::string>> environment = {}) {
    environment.emplace_back("CF_STANDIN_NOTIFY_DIR", folder_);
    environment.emplace_back("COLUMNS", "80");
    environment.emplace_back("TERM", "xterm");
    return std::make_unique<PtyProcess>(ProcessOptions{.program = program,
                                                       .arguments = arguments,
                                                       .environment = environment,
                                                       .terminal_columns = 120,
                                                       .terminal_rows = 40,
                                                       .output_on_terminal = output_on_terminal,
                                                       .host = host()});
  }

  // The witness, its output on a pipe, once it observes: on the stand-in when its socket is in
  // the folder; elsewhere after a generous pause, as nothing there shows the registration.
  std::unique_ptr<PtyProcess> start_witness(const std::vector<std::string>& arguments) {
    auto witness = start(observer_program(), arguments, false);
    if (registration_unseen()) {
      sleep(1);
    } else {
      const double deadline = monotonic_seconds() + READY_TIMEOUT_S;
      while (!has_socket() && monotonic_seconds() < deadline) usleep(10000);
      EXPECT_TRUE(has_socket()) << witness->error_output();
    }
    return witness;
  }

  bool has_socket() const {
    bool found = false;
    if (DIR* listing = opendir(folder_.c_str())) {
      while (const dirent* entry = readdir(listing)) found = found || std::string(entry->d_name).ends_with(".sock");
      closedir(listing);
    }
    return found;
  }

  std::string base_;
  std::string folder_;
};

TEST_F(Witnessed, EveryWitnessedPayloadIsWhatTheCoreLibraryMakesOfTheRecording) {
  const psx_record::ParsedRecording recording = read_recording(CORVANEL_RECORDING_PATH);
  ASSERT_EQ(recording.error, "");
  const std::int64_t recorded_ms = recording.lines.back().time_ms;

  // Inside the Darwin userland, on a loaded machine, the full replay speed can leave fewer posts
  // than are worth judging; a quarter of the speed gives four times as many (half the speed
  // still left 13 of the 15 needed with CI confined to two cores).
  const double speed = host().is_darwin() ? REPLAY_SPEED / 4 : REPLAY_SPEED;
  const auto witness = start_witness({"--json"});
  PsxSimRun sim({"--replay", CORVANEL_RECORDING_PATH, "--speed", std::to_string(speed)}, 0, REPLAY_START_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  const std::string log_path = base_ + "/calls.log";
  const auto bridge = start(bridge_program(), {"-port", std::to_string(sim.port())}, true,
                            {{"CF_STANDIN_LOG", log_path}});
  const double deadline = monotonic_seconds() + REPLAY_END_TIMEOUT_S;
  while (sim.status_text().find("reached the end of the recording") == std::string::npos &&
         monotonic_seconds() < deadline) {
    usleep(50000);
  }
  usleep(static_cast<useconds_t>(REPLAY_LAST_POST_WAIT_S * 1e6));
  bridge->interrupt();
  const std::optional<ExitStatus> bridge_status = bridge->wait_for_exit(STOP_TIMEOUT_S);
  ASSERT_TRUE(exited_with(bridge_status, 0)) << told(bridge_status) << "\n" << bridge->error_output();
  EXPECT_NE(bridge->output().find("Stopped."), std::string::npos);
  // Inside the Darwin userland the relay of the last posts can lag behind the bridge's stop: the
  // witness is stopped once they have all come.
  if (host().is_darwin()) wait_until_quiet(*witness, 1.0, 10.0);
  witness->send_signal(SIGTERM);
  const std::optional<ExitStatus> witness_status = witness->wait_for_exit(STOP_TIMEOUT_S);
  if (host().is_darwin() && witness_status && !witness_status->exited && witness_status->signal == SIGSEGV) {
    // The Darwin userland's CoreFoundation, whose distributed center is an addition of that
    // build, now and then kills a witness that has observed for this long at its stop, after it
    // removed its observer: on two cores in 3 of 6 runs of all the darwin tests, never in 5 runs
    // of this test alone. A Mac runs Apple's. The payloads are judged all the same; the witness's
    // stops are held by TheWitnessStopsOnEachSignalAndFailsWhenNothingArrives.
    std::cout << "darwin: the witness died of SIGSEGV at its stop inside the Darwin userland\n";
  } else {
    ASSERT_TRUE(exited_with(witness_status, 0))
        << told(witness_status) << "; " << lines_of(witness->output()).size() << " payloads witnessed\n"
        << witness->error_output();
  }

  const std::string sim_status = sim.status_text();
  ASSERT_NE(sim_status.find("reached the end of the recording"), std::string::npos) << sim_status;
  const std::vector<std::string> witnessed = lines_of(witness->output());
  ASSERT_GE(witnessed.size(), 15u) << witness->error_output();
  const ReplayVerdict verdict = judge_replayed_posts(recording, demands_from_lines(sim_status), speed, witnessed);
  EXPECT_EQ(verdict.failure, "");
  EXPECT_GT(verdict.reached_ms, recorded_ms - 60000);
  std::cout << "witnessed " << witnessed.size() << " payloads, "
            << (verdict.failure.empty() ? "each" : "not each") << " the core library's text for its state\n";
#ifndef __APPLE__
  // The stand-in's log shows what was posted: the witness got every post, whole and in order.
  if (!host().is_darwin()) {
    EXPECT_EQ(witnessed, StandinLog::read(log_path).posted_payloads());
  }
#endif
}

TEST_F(Witnessed, LogModeWritesEventLinesWhileTheWitnessSummarisesEachPost) {
  const auto witness = start_witness({"--count", "3", "--timeout", "30"});
  PsxSimRun sim({}, 0, READY_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  const auto bridge = start(bridge_program(), {"--log", "-port", std::to_string(sim.port())}, false);
  ASSERT_TRUE(exited_with(witness->wait_for_exit(60.0), 0)) << witness->error_output();
  const std::regex summary(
      R"(\d\d:\d\d:\d\d\.\d{3}  LAT -?\d+\.\d+  LON -?\d+\.\d+  ALT -?\d+\.\d ft  GS \d+\.\d kt  TRK \d+\.\d  HDG \d+\.\d)");
  const std::vector<std::string> lines = lines_of(witness->output());
  ASSERT_EQ(lines.size(), 3u) << witness->output();
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, summary)) << line;
  bridge->interrupt();
  ASSERT_TRUE(exited_with(bridge->wait_for_exit(STOP_TIMEOUT_S), 0)) << bridge->error_output();
  const std::string events = bridge->output();
  EXPECT_NE(events.find("Posting notifications"), std::string::npos) << events;
  EXPECT_NE(events.find("Stopped."), std::string::npos) << events;
  EXPECT_EQ(events.find("\x1b"), std::string::npos) << "no panels in log mode";
}

TEST_F(Witnessed, TheWitnessStopsOnEachSignalAndFailsWhenNothingArrives) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    const auto witness = start_witness({});
    const double sent = witness->send_signal(signal_number);
    EXPECT_TRUE(exited_with(witness->wait_for_exit(STOP_TIMEOUT_S), 0)) << "signal " << signal_number;
    EXPECT_LT(monotonic_seconds() - sent, STOP_TIMEOUT_S);
    EXPECT_EQ(witness->output(), "");
  }
  const auto quiet = start_witness({"--timeout", "0.5"});
  EXPECT_TRUE(exited_with(quiet->wait_for_exit(STOP_TIMEOUT_S), 1));
  EXPECT_EQ(quiet->error_output(), "corvanel-observe: no notification within 0.5 s\n");
  EXPECT_EQ(quiet->output(), "");
}

}  // namespace
}  // namespace corvanel::e2e

// An interrupt in every stage of the program: the last lines on the screen, the status, the
// "exit" line only on a connection the program holds, and how fast it stops; and a stop while
// the panel waits for a `clear` that never ends, after which nothing of the program is left.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/expected_panels.h"
#include "e2e/monotonic_seconds.h"
#include "e2e/psx_script.h"
#include "e2e/standin_session.h"
#include "e2e/unanswered_port.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
constexpr int BOX_WIDTH = 78;  // COLUMNS=80
// A stop takes a few milliseconds (under a hundred with sanitizers on a busy machine); well below
// the 1.0 s network timeout, so a wait that ignores the interrupt shows.
constexpr double STOP_BOUND_S = 0.3;

std::string connected_status(int port) {
  return "Connected (" + endpoint_text("127.0.0.1", port) + ")";
}

// Waits for the screen to show exactly `lines`.
void await_screen(StandinSession& session, const std::vector<std::string>& lines) {
  ASSERT_TRUE(session.wait_for_screen(
      [&](const TerminalScreen& screen) {
        return with_clock_texts_masked(screen.lines()) == lines;
      },
      WAIT_S))
      << joined(session.screen().lines());
}

// Makes the fresh session's state ready, waits for `posts` posts and for their panels.
void await_posting(StandinSession& session, std::size_t posts) {
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.wait_for_posts(posts, WAIT_S));
  await_screen(session, expected_live_block(BOX_WIDTH, connected_status(session.server().port()),
                                            "Posting notifications HH:MM:SSz", EXAMPLE_DATA_LINES));
}

// Loses the connection after a post; returns once the "Reconnecting" panel shows.
void await_reconnecting(StandinSession& session) {
  await_posting(session, 1);
  session.server().close_latest();
  await_screen(session, expected_connection_panel(BOX_WIDTH, "Reconnecting", CHANNEL_READY));
}

// Where the program is sent: the fake server, a port that refuses, or one that never answers.
enum class Target { fake_server, refusing_port, silent_port };

struct StageCase {
  std::string name;
  // Brings the session into the stage and returns the screen expected above the last lines;
  // gets the unanswered port's number.
  std::function<std::vector<std::string>(StandinSession&, int unanswered_port)> enter;
  Target target;
  bool empty_line;  // a live panel was drawn since the last successful connection
  // What each accepted connection received by the end, in order.
  std::vector<std::string> received;
};

void PrintTo(const StageCase& stage, std::ostream* out) { *out << stage.name; }

std::vector<std::string> registration_then(std::initializer_list<std::string_view> tails) {
  std::vector<std::string> received;
  for (const std::string_view tail : tails)
    received.push_back(std::string(REGISTRATION) + std::string(tail));
  return received;
}

const StageCase STAGES[] = {
    {"connecting",
     [](StandinSession& session, int port) {
       auto panel = expected_connection_panel(
           BOX_WIDTH, "Connecting to " + endpoint_text("127.0.0.1", port), CHANNEL_READY);
       await_screen(session, panel);
       std::this_thread::sleep_for(std::chrono::milliseconds(150));  // inside the 1.0 s connect
       return panel;
     },
     Target::silent_port,
     false,
     {}},
    {"waiting",
     [](StandinSession& session, int port) {
       auto panel = expected_connection_panel(
           BOX_WIDTH, "Waiting for " + endpoint_text("127.0.0.1", port) + " (refused)", CHANNEL_READY);
       await_screen(session, panel);
       std::this_thread::sleep_for(std::chrono::milliseconds(150));  // inside the 2.0 s pause
       return panel;
     },
     Target::refusing_port,
     false,
     {}},
    {"connected_not_ready",
     [](StandinSession& session, int) {
       EXPECT_TRUE(session.wait_for_registration(0, WAIT_S));
       EXPECT_TRUE(session.server().send(POSITION_LINE));
       auto panel = expected_connection_panel(BOX_WIDTH, connected_status(session.server().port()),
                                              CHANNEL_READY);
       await_screen(session, panel);
       std::this_thread::sleep_for(std::chrono::milliseconds(150));
       return panel;
     },
     Target::fake_server, false, registration_then({EXIT_LINE})},
    {"posting",
     [](StandinSession& session, int) {
       await_posting(session, 2);
       return expected_live_block(BOX_WIDTH, connected_status(session.server().port()),
                                  "Posting notifications HH:MM:SSz", EXAMPLE_DATA_LINES);
     },
     Target::fake_server, true, registration_then({EXIT_LINE})},
    {"reconnecting",
     [](StandinSession& session, int) {
       await_reconnecting(session);
       std::this_thread::sleep_for(std::chrono::milliseconds(150));  // inside the 2.0 s pause
       return expected_connection_panel(BOX_WIDTH, "Reconnecting", CHANNEL_READY);
     },
     Target::fake_server, true, registration_then({""})},
    {"connected_again_not_ready",
     [](StandinSession& session, int) {
       await_reconnecting(session);
       EXPECT_TRUE(session.wait_for_registration(1, WAIT_S));
       EXPECT_TRUE(session.server().send(POSITION_LINE));
       auto panel = expected_connection_panel(BOX_WIDTH, connected_status(session.server().port()),
                                              CHANNEL_READY);
       await_screen(session, panel);
       std::this_thread::sleep_for(std::chrono::milliseconds(150));
       return panel;
     },
     Target::fake_server, false, registration_then({"", EXIT_LINE})},
};

class E2eInterruptIn : public testing::TestWithParam<StageCase> {};

TEST_P(E2eInterruptIn, StopsWithTheRightLastLinesAndStatusZero) {
  const StageCase& stage = GetParam();
  UnansweredPort unanswered(stage.target == Target::silent_port);
  SessionOptions options;
  if (stage.target != Target::fake_server) options.port = unanswered.port();
  StandinSession session(options);
  std::vector<std::string> expected = stage.enter(session, unanswered.port());
  ASSERT_FALSE(HasFatalFailure());

  const StandinSession::Stopped stopped = session.interrupt_and_wait(WAIT_S);
  ASSERT_TRUE(stopped.status.has_value()) << "still running " << WAIT_S << " s after SIGINT";
  std::printf("stop latency in stage %s: %.1f ms\n", stage.name.c_str(), stopped.latency_s * 1000);
  RecordProperty("stop_latency_ms", static_cast<int>(stopped.latency_s * 1000));
  EXPECT_TRUE(stopped.status->exited);
  EXPECT_EQ(stopped.status->code, 0);
  EXPECT_LT(stopped.latency_s, STOP_BOUND_S);
  EXPECT_EQ(session.process().error_output(), "");

  if (stage.empty_line) expected.push_back("");
  expected.push_back("Stopped.");
  EXPECT_EQ(joined(with_clock_texts_masked(session.screen().lines())), joined(expected));
  const std::string output = session.process().output();
  EXPECT_TRUE(output.ends_with(stage.empty_line ? "┘\n\nStopped.\n" : "┘\nStopped.\n"));

  // Every connection the program made has been closed by now.
  const auto received = session.server().received_once_all_closed(WAIT_S);
  ASSERT_TRUE(received.has_value()) << "a connection is still open";
  EXPECT_EQ(*received, stage.received);
}

INSTANTIATE_TEST_SUITE_P(Stage, E2eInterruptIn, testing::ValuesIn(STAGES),
                         [](const testing::TestParamInfo<StageCase>& tested) {
                           return tested.param.name;
                         });

// Ctrl-C in the middle of a redraw, every time: standard output goes to a pipe whose reader
// pauses, so that the next redraw is held after its first write; the program is frozen while
// the reader catches up and is interrupted as it resumes, with the rest of the frame unwritten.
// The frame is finished first, so that the empty line and "Stopped." land below the panel, not
// over its lower lines.
TEST(E2eInterruptMidRedraw, FinishesThePanelBeforeTheLastLines) {
  SessionOptions options;
  options.output_on_terminal = false;
  StandinSession session(options);
  await_posting(session, 2);
  ASSERT_FALSE(HasFatalFailure());
  const std::vector<std::string> panel = with_clock_texts_masked(session.screen().lines());

  PtyProcess& process = session.process();
  const std::size_t posts = session.log().posts().size();
  process.stop_reading_output();
  ASSERT_TRUE(session.wait_for_posts(posts + 1, WAIT_S)) << "no further post";
  // The redraw after that post finds the pipe full after its first write, and waits there.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::size_t read_before = process.output().size();
  process.send_signal(SIGSTOP);
  process.resume_reading_output();
  ASSERT_TRUE(process.wait_for_output(
      [&](const std::string& output) { return output.size() > read_before; }, WAIT_S));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string held = process.output();
  ASSERT_NE(held.rfind("\x1b[9A"), std::string::npos);
  ASSERT_GT(held.size() - held.rfind("\x1b[9A"), 20u) << "the redraw has not begun";
  ASSERT_FALSE(held.ends_with("┘\n")) << "the redraw was not held in its middle";

  process.interrupt();
  process.send_signal(SIGCONT);
  const std::optional<ExitStatus> status = process.wait_for_exit(WAIT_S);
  ASSERT_TRUE(status.has_value()) << "still running " << WAIT_S << " s after SIGINT";
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(process.error_output(), "");

  std::vector<std::string> expected = panel;
  expected.push_back("");
  expected.push_back("Stopped.");
  EXPECT_EQ(joined(with_clock_texts_masked(session.screen().lines())), joined(expected));
  EXPECT_TRUE(process.output().ends_with("┘\n\nStopped.\n"));
}


// What /proc tells of process `pid`: its state letter, process group and session; nothing when
// it is gone.
struct ProcessEntry {
  char state = 0;  // 'Z' for a zombie: ended, not yet reaped
  long group = 0;
  long session = 0;
};

std::optional<ProcessEntry> process_entry(const std::string& pid) {
  std::ifstream stat_file("/proc/" + pid + "/stat");
  std::string stat_line;
  if (!std::getline(stat_file, stat_line)) return std::nullopt;
  // "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
  std::istringstream fields(stat_line.substr(stat_line.rfind(')') + 1));
  ProcessEntry entry;
  long parent = 0;
  if (!(fields >> entry.state >> parent >> entry.group >> entry.session)) return std::nullopt;
  return entry;
}

// Whether process `pid` has ended (a zombie until its parent reaps it, or gone).
bool has_ended(pid_t pid) {
  const std::optional<ProcessEntry> entry = process_entry(std::to_string(pid));
  return !entry || entry->state == 'Z';
}

// The processes of session `session` or process group `session` that have not ended: what a
// program that leads its own session leaves behind.
std::vector<pid_t> live_processes_of_session(pid_t session) {
  std::vector<pid_t> found;
  DIR* listing = ::opendir("/proc");
  if (listing == nullptr) return found;
  while (const dirent* entry = ::readdir(listing)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::optional<ProcessEntry> process = process_entry(entry->d_name);
    if (!process || process->state == 'Z') continue;
    if (process->session == session || process->group == session) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(listing);
  return found;
}

// Kills (SIGKILL) whatever of a session is still alive, when asked and when it goes, so that a
// failed test leaves nothing running either. A process left holding the pseudo-terminal or the
// error pipe would also keep PtyProcess waiting for the end of its output.
class SessionSweep {
 public:
  explicit SessionSweep(pid_t session) : session_(session) {}
  ~SessionSweep() { sweep(); }
  SessionSweep(const SessionSweep&) = delete;
  SessionSweep& operator=(const SessionSweep&) = delete;

  void sweep() const {
    for (const pid_t pid : live_processes_of_session(session_)) ::kill(pid, SIGKILL);
  }

 private:
  pid_t session_;
};

// A `clear` that never ends, found first on PATH; it says so on the terminal first.
struct BlockingClear {
  std::string name;
  std::string script;  // the body after "#!/bin/sh"
};

void PrintTo(const BlockingClear& clear, std::ostream* out) { *out << clear.name; }

constexpr const char* CLEAR_STARTED = "clear started";

const BlockingClear BLOCKING_CLEARS[] = {
    {"blocks_itself", "echo 'clear started'\nexec sleep 600\n"},
    {"waits_for_its_child", "echo 'clear started'\nsleep 600\n"},
    {"ignores_stopping_signals", "trap '' HUP INT TERM\necho 'clear started'\nsleep 600\n"},
};

class E2eStopDuringClear : public testing::TestWithParam<std::tuple<BlockingClear, int>> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/corvanel-clear-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    const std::string path = folder_ + "/clear";
    std::ofstream(path) << "#!/bin/sh\n" << std::get<0>(GetParam()).script;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::string folder_;
};

// Only the program is signalled, as `kill PID` from a script or launchd stopping a job does,
// while its panel waits for `clear`: it stops as always, and no process of its session (which
// it leads: the pseudo-terminal is its controlling terminal) or of its process group is left,
// neither the `clear` it started nor what that `clear` started.
TEST_P(E2eStopDuringClear, LeavesNoProcessBehind) {
  const int signal_number = std::get<1>(GetParam());
  UnansweredPort refusing(false);
  ProcessOptions options;
  options.program = STANDIN_EXECUTABLE;
  options.arguments = {"-port", std::to_string(refusing.port())};
  const char* path = std::getenv("PATH");
  options.environment = {{"TERM", "xterm"},
                         {"COLUMNS", "80"},
                         {"PATH", folder_ + (path != nullptr ? ":" + std::string(path) : "")}};
  PtyProcess bridge(options);
  const SessionSweep sweep(bridge.pid());
  ASSERT_TRUE(bridge.wait_for_output(
      [](const std::string& output) { return output.find(CLEAR_STARTED) != std::string::npos; }, WAIT_S))
      << bridge.output() << bridge.error_output();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // `clear` has started its sleep

  bridge.send_signal(signal_number);
  const double deadline = monotonic_seconds() + WAIT_S;
  while (!has_ended(bridge.pid()) && monotonic_seconds() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(has_ended(bridge.pid())) << "still running " << WAIT_S << " s after signal " << signal_number;
  // The kernel needs a moment to take killed processes away; a generous one.
  std::vector<pid_t> left = live_processes_of_session(bridge.pid());
  while (!left.empty() && monotonic_seconds() < deadline + WAIT_S) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = live_processes_of_session(bridge.pid());
  }
  std::string named;
  for (const pid_t pid : left) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    named += " " + std::to_string(pid) + " (" + name + ")";
  }
  EXPECT_TRUE(left.empty()) << "processes of the program's session left:" << named;
  sweep.sweep();  // what is left holds the terminal, whose output the status waits for

  const std::optional<ExitStatus> status = bridge.wait_for_exit(WAIT_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited && status->code == 0)
      << "signal " << status->signal << " code " << status->code << bridge.error_output();
  EXPECT_TRUE(bridge.output().ends_with("Stopped.\n")) << bridge.output();
}

INSTANTIATE_TEST_SUITE_P(
    Clear, E2eStopDuringClear,
    testing::Combine(testing::ValuesIn(BLOCKING_CLEARS), testing::Values(SIGTERM, SIGINT, SIGHUP)),
    [](const testing::TestParamInfo<std::tuple<BlockingClear, int>>& tested) {
      const int signal_number = std::get<1>(tested.param);
      return std::get<0>(tested.param).name + "_" +
             (signal_number == SIGTERM ? "SIGTERM" : signal_number == SIGINT ? "SIGINT" : "SIGHUP");
    });

}  // namespace
}  // namespace corvanel::e2e

// A recorded ten-minute session of psx-sim's default stream, replayed at high speed through the
// bridge. The judge is the core library applied to the same recorded lines: every post must be
// the payload of a state reached by applying the recording, in order, up to some line.
//
// What a post holds depends on two things: the lines the bridge had applied, and the clock
// readings at which it applied them and posted. The clock decides the members derived from time
// (vertical speed, turn rate and true track from successive positions, ground speed until PSX
// sends its own) and the time of day; every other member is decided by the lines alone. The judge
// therefore takes those five members from the post and builds everything else from the recorded
// lines with the core library, and the whole compact JSON text must then be equal, character for
// character. The lines are the ones the bridge got: psx-sim reports from which recorded line on
// it sent each demanded variable, and the judge leaves out the earlier ones.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/psx_sim_run.h"
#include "e2e/replay_judge.h"
#include "tools/psx-record/recording.h"

namespace corvanel::e2e {
namespace {


TEST(E2eReplay, EveryPostAgreesWithTheCoreLibraryAppliedToTheRecording) {
  const psx_record::ParsedRecording recording = read_recording(CORVANEL_RECORDING_PATH);
  ASSERT_EQ(recording.error, "");
  ASSERT_GT(recording.lines.size(), 100000u);
  const std::int64_t recorded_ms = recording.lines.back().time_ms;
  ASSERT_GT(recorded_ms, 590000);

  PsxSimRun sim({"--replay", CORVANEL_RECORDING_PATH, "--speed", std::to_string(REPLAY_SPEED)}, 0, REPLAY_START_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  BridgeRun bridge(sim.port());
  const double deadline = monotonic_seconds() + REPLAY_END_TIMEOUT_S;
  while (sim.status_text().find("reached the end of the recording") == std::string::npos &&
         monotonic_seconds() < deadline) {
    usleep(50000);
  }
  usleep(static_cast<useconds_t>(REPLAY_LAST_POST_WAIT_S * 1e6));
  bridge.process().interrupt();
  const std::optional<ExitStatus> status = bridge.process().wait_for_exit(5.0);
  ASSERT_TRUE(status && status->exited && status->code == 0) << bridge.process().error_output();

  const std::string sim_status = sim.status_text();
  ASSERT_NE(sim_status.find("client 1 "), std::string::npos) << sim_status;
  ASSERT_NE(sim_status.find("reached the end of the recording"), std::string::npos) << sim_status;
  ASSERT_EQ(sim_status.find("client 2 "), std::string::npos) << "the bridge connected more than once:\n" << sim_status;
  const std::map<std::string, std::size_t> demanded_from = demands_from_lines(sim_status);
  ASSERT_EQ(demanded_from.size(), 4u) << sim_status;

  const std::vector<LoggedPost> posts = bridge.posts();
  ASSERT_GE(posts.size(), 15u);

  // The judge walks the recording once, from line to line, and stops at the first state whose
  // payload is the post; the next post is looked for from there on.
  std::vector<std::string> texts;
  for (const LoggedPost& post : posts) texts.push_back(post.text);
  const ReplayVerdict verdict = judge_replayed_posts(recording, demanded_from, REPLAY_SPEED, texts);
  ASSERT_EQ(verdict.failure, "");
  // The posts went through the whole recording.
  EXPECT_GT(verdict.reached_ms, recorded_ms - 60000);
}

}  // namespace
}  // namespace corvanel::e2e

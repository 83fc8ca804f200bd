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
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/psx_sim_run.h"
#include "flight/aircraft_state.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"
#include "tools/psx-record/recording.h"
#include "zedodor/json_text.h"
#include "zedodor/payload.h"

namespace corvanel::e2e {
namespace {

constexpr double SPEED = 60.0;
constexpr double START_TIMEOUT_S = 20.0;
constexpr double END_TIMEOUT_S = 120.0;  // the replay itself takes about ten seconds
constexpr double LAST_POST_WAIT_S = 1.5;

psx_record::ParsedRecording read_recording() {
  std::ifstream file(CORVANEL_RECORDING_PATH, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return psx_record::parse_recording(text.str());
}

// From psx-sim's status lines "... demands NAME from line N of the recording": NAME -> N.
std::map<std::string, std::size_t> demands_from_lines(const std::string& status_text) {
  std::map<std::string, std::size_t> from;
  std::istringstream lines(status_text);
  std::string line;
  const std::string marker = " demands ";
  while (std::getline(lines, line)) {
    const std::size_t at = line.find(marker);
    if (at == std::string::npos || !line.ends_with(" of the recording")) continue;
    std::istringstream words(line.substr(at + marker.size()));
    std::string name, word_from, word_line;
    std::size_t file_line = 0;
    if (words >> name >> word_from >> word_line >> file_line) from[name] = file_line;
  }
  return from;
}

// The text the bridge would post for `state`, with the members that depend on its clock taken
// from `post`.
std::string judged_text(const AircraftState& state, const JsonValue& post) {
  AircraftState judged = state;
  const JsonValue& aircraft = post.at("aircraft");
  judged.vertical_speed_fpm = aircraft.at("vertical_speed").number;
  judged.turn_rate_deg_s = aircraft.at("status").at("turnrate").number;
  judged.true_track_deg = aircraft.at("status").at("true_track").number;
  if (!judged.groundspeed_kt_psx) judged.groundspeed_kt = aircraft.at("speed").at("gs").number;
  const auto time_of_day = static_cast<std::int64_t>(post.at("system").at("time").number);
  return compact_json_text(build_zedodor_payload(judged, [time_of_day] { return time_of_day; }));
}

TEST(E2eReplay, EveryPostAgreesWithTheCoreLibraryAppliedToTheRecording) {
  const psx_record::ParsedRecording recording = read_recording();
  ASSERT_EQ(recording.error, "");
  ASSERT_GT(recording.lines.size(), 100000u);
  const std::int64_t recorded_ms = recording.lines.back().time_ms;
  ASSERT_GT(recorded_ms, 590000);

  PsxSimRun sim({"--replay", CORVANEL_RECORDING_PATH, "--speed", std::to_string(SPEED)}, 0, START_TIMEOUT_S);
  ASSERT_GT(sim.port(), 0) << sim.status_text();
  BridgeRun bridge(sim.port());
  const double deadline = monotonic_seconds() + END_TIMEOUT_S;
  while (sim.status_text().find("reached the end of the recording") == std::string::npos &&
         monotonic_seconds() < deadline) {
    usleep(50000);
  }
  usleep(static_cast<useconds_t>(LAST_POST_WAIT_S * 1e6));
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
  AircraftState state;
  double clock_s = 0.0;
  const MonotonicClock clock = [&clock_s] { return clock_s; };
  LineFramer framer;
  std::size_t next = 0;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    bool matched = false;
    while (!matched) {
      if (state.ready() && judged_text(state, posts[i].payload) == posts[i].text) {
        matched = true;
        break;
      }
      bool applied = false;
      while (next < recording.lines.size() && !applied) {
        const psx_record::RecordedLine& line = recording.lines[next++];
        const auto demand = demanded_from.find(line.text.substr(0, line.text.find('=')));
        if (demand != demanded_from.end() && line.file_line < demand->second) continue;  // never sent
        clock_s = static_cast<double>(line.time_ms) / 1000.0 / SPEED;
        framer.append_block(line.text + "\r\n");
        while (const std::optional<std::string_view> framed = framer.next_line()) {
          applied = apply_psx_packet(state, *framed, clock) || applied;
        }
      }
      if (!applied) break;
    }
    ASSERT_TRUE(matched) << "post " << i << " of " << posts.size() << " is no state of the recording from line "
                         << (i == 0 ? 0 : recording.lines[next - 1].file_line) << " on:\n"
                         << posts[i].text;
  }
  // The posts went through the whole recording.
  EXPECT_GT(recording.lines[next - 1].time_ms, recorded_ms - 60000);
}

}  // namespace
}  // namespace corvanel::e2e

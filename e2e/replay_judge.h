#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tools/psx-record/recording.h"

namespace corvanel::e2e {

// How the replay tests run the recording: at 60 times its speed (about ten seconds), with time
// for psx-sim to start, for the replay to end, and for the bridge's last post after the end.
inline constexpr double REPLAY_SPEED = 60.0;
inline constexpr double REPLAY_START_TIMEOUT_S = 20.0;
inline constexpr double REPLAY_END_TIMEOUT_S = 120.0;
inline constexpr double REPLAY_LAST_POST_WAIT_S = 1.5;

// The recording at `path`, parsed; its `error` says what went wrong.
psx_record::ParsedRecording read_recording(const std::string& path);

// From psx-sim's status lines "... demands NAME from line N of the recording": NAME -> N.
std::map<std::string, std::size_t> demands_from_lines(const std::string& status_text);

// What judging a replay's posts found.
struct ReplayVerdict {
  std::string failure;       // empty when every post agrees
  std::int64_t reached_ms = 0;  // the recording time of the last line the judge applied
};

// The judge of a recording replayed at `speed` through the bridge: every post (payload text, in
// order) must be the payload of a state reached by applying the recorded lines psx-sim sent, in
// order, up to some line, with the members that depend on the bridge's clock (vertical speed,
// turn rate, true track, ground speed until PSX sends its own, time of day) taken from the post.
// Walks the recording once and looks for each post from where the one before it was found.
ReplayVerdict judge_replayed_posts(const psx_record::ParsedRecording& recording,
                                   const std::map<std::string, std::size_t>& demanded_from, double speed,
                                   const std::vector<std::string>& posts);

}  // namespace corvanel::e2e

#include "e2e/replay_judge.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "e2e/json.h"
#include "flight/aircraft_state.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"
#include "zedodor/json_text.h"
#include "zedodor/payload.h"

namespace corvanel::e2e {
namespace {

// The text the bridge would post for `state`, with the members that depend on its clock taken
// from `post`.
std::string judged_text(const AircraftState& state, const Json& post) {
  AircraftState judged = state;
  const Json& aircraft = post.at("aircraft");
  judged.vertical_speed_fpm = aircraft.at("vertical_speed").get<double>();
  judged.turn_rate_deg_s = aircraft.at("status").at("turnrate").get<double>();
  judged.true_track_deg = aircraft.at("status").at("true_track").get<double>();
  if (!judged.groundspeed_kt_psx) judged.groundspeed_kt = aircraft.at("speed").at("gs").get<double>();
  const auto time_of_day = static_cast<std::int64_t>(post.at("system").at("time").get<double>());
  return compact_json_text(build_zedodor_payload(judged, [time_of_day] { return time_of_day; }));
}

}  // namespace

psx_record::ParsedRecording read_recording(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return psx_record::parse_recording(text.str());
}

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

ReplayVerdict judge_replayed_posts(const psx_record::ParsedRecording& recording,
                                   const std::map<std::string, std::size_t>& demanded_from, double speed,
                                   const std::vector<std::string>& posts) {
  ReplayVerdict verdict;
  AircraftState state;
  double clock_s = 0.0;
  const MonotonicClock clock = [&clock_s] { return clock_s; };
  LineFramer framer;
  std::size_t next = 0;
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const Json payload = parse_json(posts[i]);
    bool matched = false;
    while (!matched) {
      if (state.ready() && judged_text(state, payload) == posts[i]) {
        matched = true;
        break;
      }
      bool applied = false;
      while (next < recording.lines.size() && !applied) {
        const psx_record::RecordedLine& line = recording.lines[next++];
        const auto demand = demanded_from.find(line.text.substr(0, line.text.find('=')));
        if (demand != demanded_from.end() && line.file_line < demand->second) continue;  // never sent
        clock_s = static_cast<double>(line.time_ms) / 1000.0 / speed;
        framer.append_block(line.text + "\r\n");
        while (const std::optional<std::string_view> framed = framer.next_line()) {
          applied = apply_psx_packet(state, *framed, clock) || applied;
        }
      }
      if (!applied) break;
    }
    if (next > 0) verdict.reached_ms = recording.lines[next - 1].time_ms;
    if (!matched) {
      verdict.failure = "post " + std::to_string(i) + " of " + std::to_string(posts.size()) +
                        " is no state of the recording from line " +
                        std::to_string(i == 0 || next == 0 ? 0 : recording.lines[next - 1].file_line) + " on:\n" +
                        posts[i];
      return verdict;
    }
  }
  return verdict;
}

}  // namespace corvanel::e2e

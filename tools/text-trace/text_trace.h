#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "efb/efb_messages.h"
#include "efb/traffic_messages.h"
#include "flight/aircraft_state.h"
#include "flight/traffic_picture.h"
#include "flight/traffic_slots.h"

namespace corvanel::text_trace {

// Everything the program writes of one PSX session, made by the pure core from the session's
// lines and clock readings, as text that two builds can compare byte for byte. Each record is one
// line: a tag, a space, and the content, every control character (and '\') written as \xNN, the
// rest (UTF-8 included) as it is:
//   S  after every line the decoder recognises: the bits of the aircraft state (ground speed,
//      true track, vertical speed and turn rate in hex, then a hash of every other field)
//   P  at each post (the state ready, 0.5 s or more since the last post): the payload text
//   L  then each of the three live lines
//   B  then the panel as the terminal gets it (the redraw included)
//   G  at each EFB frame (every 0.2 s, the state's position valid): each GDL90 datagram in hex,
//      the heartbeat and identification, the ownship's, then the traffic's
//   X  then the XGPS, XATT and XTRAFFIC lines
// The state's bits may differ between builds where the system's sin, cos and atan2 round
// differently; everything else must not.
class TextTrace {
 public:
  // Applies `line` received at `now_s` (seconds on the session's clock, never decreasing) and
  // appends the records it brings about to `out`.
  void apply(std::string_view line, double now_s, std::string& out);

 private:
  void post(double now_s, std::string& out);
  void efb_frame(double now_s, std::string& out);

  AircraftState state_;
  TrafficSlots slots_;
  TrafficPicture traffic_{EFB_TRAFFIC_FIRST_ADDRESS, EFB_OWNSHIP_ADDRESS};
  std::optional<double> last_post_s_;
  std::optional<double> last_efb_frame_s_;
  std::optional<double> last_reported_psx_time_;
};

// The record "tag content" as TextTrace writes it, ended by a line feed.
std::string record(char tag, std::string_view content);

}  // namespace corvanel::text_trace

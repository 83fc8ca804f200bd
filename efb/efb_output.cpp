#include "efb/efb_output.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/clock.h"
#include "common/network_failure.h"
#include "common/printable_text.h"
#include "common/settings.h"
#include "efb/announcement.h"
#include "efb/efb_messages.h"
#include "efb/traffic_messages.h"

namespace corvanel {
namespace {

// The most announcements read in one tick: a flood waits in the socket's bounded buffer (and
// overflows there) instead of holding up the loop.
constexpr int ANNOUNCEMENTS_PER_TICK = 32;
// A reading this much before a frame of the schedule still counts as on it: a wait that ends a
// hair early does not cost another wait.
constexpr double FRAME_TOLERANCE_SECONDS = 0.002;

// The number of schedule frames in `seconds`.
int frames_in(double seconds) { return static_cast<int>(std::lround(seconds / EFB_POSITION_INTERVAL_SECONDS)); }

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The app's name, when it gave one, and its address: "ForeFlight at 192.168.1.31:4000".
std::string app_text(const DiscoveredTarget& app) {
  const std::string endpoint = endpoint_text(app.host, app.port);
  return app.app.empty() ? endpoint : printable_text(app.app) + " at " + endpoint;
}

}  // namespace

std::string efb_target_found_event(const DiscoveredTarget& app) { return "EFB found: sending GDL90 to " + app_text(app); }

std::string efb_target_lost_event(const DiscoveredTarget& app) {
  return "EFB lost: " + app_text(app) + " silent for " + std::to_string(static_cast<int>(EFB_TARGET_TIMEOUT_SECONDS)) +
         " s";
}

std::string efb_announcer_off_network_event(std::string_view host) {
  return "EFB ignored: " + std::string(host) + " announced itself from outside the local network";
}

std::string efb_host_address_event(std::string_view host, std::string_view address, bool changed) {
  return "EFB: " + printable_text(host) + (changed ? " is now " : " is ") + printable_text(address);
}

std::string efb_host_lookup_failed_event(std::string_view host, FailureCause cause,
                                         const std::optional<std::string>& last_address) {
  return "EFB: cannot look up " + printable_text(host) +
         (cause == FailureCause::name_not_found ? " (not found)" : " (look-up failed)") +
         (last_address ? "; still sending to " + printable_text(*last_address)
                       : "; nothing is sent to it until it is found");
}

bool announcer_on_local_network(std::string_view host) {
  const std::optional<AddressKind> kind = address_text_kind(host);
  return kind == AddressKind::private_network || kind == AddressKind::link_local ||
         kind == AddressKind::unique_local || kind == AddressKind::loopback;
}

std::string efb_target_refused_event(std::string_view host) {
  return "EFB ignored: " + std::string(host) + " announced itself while " +
         std::to_string(EFB_DISCOVERED_TARGET_LIMIT) + " apps are served";
}

std::string efb_traffic_event(std::size_t target_count) {
  return "EFB traffic: " + std::to_string(target_count) + (target_count == 1 ? " target" : " targets") + " sent";
}

EfbOutput::EfbOutput(EfbSettings settings, EfbNetwork& network, EventSink on_event)
    : settings_(std::move(settings)),
      network_(network),
      on_event_(std::move(on_event)),
      discovered_(EFB_DISCOVERED_TARGET_LIMIT),
      schedule_(EFB_POSITION_INTERVAL_SECONDS, FRAME_TOLERANCE_SECONDS),
      heartbeat_item_(schedule_.add(frames_in(EFB_HEARTBEAT_INTERVAL_SECONDS))),
      position_item_(schedule_.add(1)),
      xgps_position_item_(schedule_.add(frames_in(XGPS_POSITION_INTERVAL_SECONDS))),
      traffic_(EFB_TRAFFIC_FIRST_ADDRESS, EFB_OWNSHIP_ADDRESS) {}

void EfbOutput::send_gdl90(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  for (const auto& datagram : datagrams) {
    for (const UdpTarget& target : settings_.gdl90_targets) network_.send(target, as_text(datagram));
    for (const DiscoveredTarget& found : discovered_.targets()) {
      const UdpTarget target{found.host, found.port};
      // An app also named with --efb gets each datagram once.
      if (std::find(settings_.gdl90_targets.begin(), settings_.gdl90_targets.end(), target) !=
          settings_.gdl90_targets.end()) {
        continue;
      }
      network_.send(target, as_text(datagram));
    }
  }
}

void EfbOutput::send_xgps(std::string_view text) {
  for (const UdpTarget& target : settings_.xgps_targets) network_.send(target, text);
}

void EfbOutput::read_announcements(double now) {
  for (int i = 0; i < ANNOUNCEMENTS_PER_TICK; ++i) {
    const std::optional<ReceivedDatagram> datagram = network_.receive_announcement();
    if (!datagram) break;
    const std::optional<Announcement> announcement = read_announcement(datagram->bytes);
    if (!announcement) continue;
    if (!announcer_on_local_network(datagram->source_host)) {
      if (!off_network_reported_) on_event_(efb_announcer_off_network_event(datagram->source_host));
      off_network_reported_ = true;
      continue;
    }
    const std::optional<int> previous_port = discovered_.port_of(datagram->source_host);
    switch (discovered_.heard(datagram->source_host, announcement->gdl90_port, announcement->app, now)) {
      case DiscoveredTargets::Heard::moved:
        forget_discovered({datagram->source_host, *previous_port});
        [[fallthrough]];
      case DiscoveredTargets::Heard::added:
        on_event_(efb_target_found_event({datagram->source_host, announcement->gdl90_port, announcement->app}));
        break;
      case DiscoveredTargets::Heard::refreshed:
        break;
      case DiscoveredTargets::Heard::refused:
        if (!refusal_reported_) on_event_(efb_target_refused_event(datagram->source_host));
        refusal_reported_ = true;
        break;
    }
  }
}

void EfbOutput::forget_discovered(const UdpTarget& target) {
  const auto& named = settings_.gdl90_targets;
  const auto& xgps = settings_.xgps_targets;
  if (std::find(named.begin(), named.end(), target) != named.end() ||
      std::find(xgps.begin(), xgps.end(), target) != xgps.end()) {
    return;
  }
  network_.forget(target);
}

void EfbOutput::tick(double now, const AircraftState* state, std::int64_t utc_epoch_seconds) {
  if (settings_.discover_gdl90_targets) {
    read_announcements(now);
    for (const DiscoveredTarget& lost : discovered_.expire(now, EFB_TARGET_TIMEOUT_SECONDS)) {
      forget_discovered({lost.host, lost.port});
      on_event_(efb_target_lost_event(lost));
      refusal_reported_ = false;
    }
  }
  const bool had_position = position_valid_;
  position_valid_ = state != nullptr && efb_position_valid(*state);
  if (schedule_.take(heartbeat_item_, now)) {
    const int time_of_day = utc_seconds_since_midnight([utc_epoch_seconds] { return utc_epoch_seconds; });
    send_gdl90(gdl90_status_datagrams(position_valid_, time_of_day));
    send_traffic(now);
  }
  // A position that appears between two frames waits for the next one, so that the reports are
  // evenly spaced from the first on; one that was there already goes out late rather than never.
  const bool on_time = had_position || schedule_.on_frame(now);
  const bool position_due = schedule_.take(position_item_, now);
  const bool xgps_line_due = schedule_.take(xgps_position_item_, now);
  if (position_valid_ && position_due && on_time) send_position(*state, now, xgps_line_due);
}

void EfbOutput::send_position(const AircraftState& state, double now, bool xgps_line_due) {
  const OwnshipPosition position = ownship_position_at(state, now);
  // Updated when it carries a PSX position that no report has carried yet.
  const bool extrapolated = position.carried_forward && last_reported_psx_time_ == position.psx_time;
  if (sends_gdl90()) {
    send_gdl90(gdl90_position_datagrams(state, position, extrapolated, settings_.callsign));
    last_reported_psx_time_ = position.psx_time;
  }
  if (settings_.xgps_targets.empty()) return;
  if (xgps_line_due) send_xgps(xgps_position_text(state, position));
  send_xgps(xatt_attitude_text(state));
}

double EfbOutput::seconds_until_due(double now) const {
  const double heartbeat = schedule_.seconds_until(heartbeat_item_, now);
  if (!position_valid_) return heartbeat;
  return std::min(heartbeat, schedule_.seconds_until(position_item_, now));
}

void EfbOutput::update_traffic(const TrafficSlots& slots, const AircraftState& ownship, double now) {
  traffic_.update(slots, now);
  traffic_pressure_offset_ft_ = pressure_altitude_offset_ft(ownship);
}

void EfbOutput::send_traffic(double now) {
  const std::vector<TrafficTarget>& targets = traffic_.targets();
  if (targets.size() != traffic_count_reported_) {
    traffic_count_reported_ = targets.size();
    on_event_(efb_traffic_event(targets.size()));
  }
  if (targets.empty()) return;
  send_gdl90(gdl90_traffic_datagrams(targets, now, traffic_pressure_offset_ft_));
  for (const std::string& text : xtraffic_texts(targets, now)) send_xgps(text);
}

std::string EfbOutput::target_text(const UdpTarget& target) const {
  std::string text = endpoint_text(target.host, target.port);
  if (const std::optional<std::string> address = network_.current_address(target)) {
    text += " (" + printable_text(*address) + ")";
  }
  return text + (network_.not_listening(target) ? " not listening" : "");
}

std::string EfbOutput::targets_text(const std::vector<UdpTarget>& targets) const {
  std::string text;
  for (const UdpTarget& target : targets) text += (text.empty() ? "" : ", ") + target_text(target);
  return text;
}

std::string EfbOutput::discovery_text(double now) const {
  if (!network_.listening()) return "auto (off: port " + std::to_string(EFB_DISCOVERY_PORT) + " not open)";
  if (discovered_.targets().empty()) return "auto (none found)";
  std::string text = "auto:";
  const char* separator = " ";
  for (const DiscoveredTarget& app : discovered_.targets()) {
    text += separator;
    separator = ", ";
    if (!app.app.empty()) text += printable_text(app.app) + " ";
    text += target_text({app.host, app.port});
    const double silent_s = now - app.last_heard_at;
    if (silent_s > EFB_HEARD_AGO_SECONDS) {
      text += " (heard " + std::to_string(static_cast<long long>(std::floor(silent_s))) + " s ago)";
    }
  }
  return text;
}

std::string EfbOutput::status_text(double now) const {
  std::string gdl90 = targets_text(settings_.gdl90_targets);
  if (settings_.discover_gdl90_targets) gdl90 += (gdl90.empty() ? "" : ", ") + discovery_text(now);
  std::string text;
  if (!gdl90.empty()) text = "GDL90 " + gdl90;
  if (!settings_.xgps_targets.empty()) {
    text += (text.empty() ? "" : "; ") + std::string("XGPS ") + targets_text(settings_.xgps_targets);
  }
  if (traffic_count_reported_ > 0) text = "traffic " + std::to_string(traffic_count_reported_) + "; " + text;
  return text;
}

}  // namespace corvanel

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/network_failure.h"
#include "common/settings.h"
#include "efb/discovered_targets.h"
#include "efb/output_schedule.h"
#include "flight/aircraft_state.h"
#include "flight/traffic_picture.h"
#include "flight/traffic_slots.h"

namespace corvanel {

// Where one output sends: a host name or numeric address, and a UDP port.
struct UdpTarget {
  std::string host;
  int port = 0;
  bool operator==(const UdpTarget&) const = default;
};

// The EFB outputs chosen on the command line. All empty: no output, and no socket.
struct EfbSettings {
  std::vector<UdpTarget> gdl90_targets = {};  // --efb HOST[:PORT]
  bool discover_gdl90_targets = false;   // --efb auto
  std::vector<UdpTarget> xgps_targets = {};   // --xgps HOST[:PORT]
  std::string callsign = {};                  // the ownship report's callsign

  bool enabled() const {
    return !gdl90_targets.empty() || discover_gdl90_targets || !xgps_targets.empty();
  }
};

// A datagram that arrived on the discovery port.
struct ReceivedDatagram {
  std::string bytes;        // its first EFB_ANNOUNCEMENT_LIMIT_BYTES + 1 bytes at most
  std::string source_host;  // the numeric address it came from
};

// The network as the EFB outputs see it; the shell gives the real one (efb/udp_network.h), tests
// their own.
class EfbNetwork {
 public:
  virtual ~EfbNetwork() = default;

  // Sends `datagram` to `target` and returns at once. Every failure (a name that does not
  // resolve, an unreachable network, a refusal, a full send buffer) only loses the datagram.
  virtual void send(const UdpTarget& target, std::string_view datagram) = 0;

  // A datagram waiting on the discovery port, if any; never waits. Nothing when not listening.
  virtual std::optional<ReceivedDatagram> receive_announcement() = 0;

  // False when discovery was asked for but the discovery port could not be opened.
  virtual bool listening() const { return true; }

  // Whether the device at `target` has said, by refusing a recent send, that nothing listens on
  // its port (until sends go out without refusal again; see SendFailureWatch).
  virtual bool not_listening(const UdpTarget& /*target*/) const { return false; }

  // The numeric address that sends to `target` go to when its host is a name and one is known;
  // nothing for a numeric host.
  virtual std::optional<std::string> current_address(const UdpTarget& /*target*/) const { return std::nullopt; }

  // Lets go of everything kept for `target` (its socket, its episodes of failures): the outputs
  // call it when a discovered app is lost or has moved to another port, never for a target of
  // the command line. Sending to it again starts afresh.
  virtual void forget(const UdpTarget& /*target*/) {}
};

// How long an app found by discovery must be silent before the row says when it was last heard:
// two of its announcement periods, so that an app announcing on time (its timer's jitter and the
// ticks at which announcements are read included) never shows it.
constexpr double EFB_HEARD_AGO_SECONDS = 2.0 * EFB_ANNOUNCEMENT_INTERVAL_SECONDS;

// The time between two ownship reports (with the geometric altitude and the AHRS message) and
// between two XATT lines: 5 a second, as ForeFlight asks for its AHRS message. It is also the step
// of the outputs' schedule, on whose grid the once-a-second messages fall too.
constexpr double EFB_POSITION_INTERVAL_SECONDS = 0.2;

// The EFB outputs: GDL90 to the --efb targets and the apps found by discovery, XGPS text to the
// --xgps targets, each message at its own rate on one schedule. The main loop calls `tick` whenever
// it is awake, and its waits end when `seconds_until_due` says. Time is passed in; the network,
// and the function that takes the event texts, must outlive the object.
class EfbOutput {
 public:
  using EventSink = std::function<void(std::string_view text)>;

  EfbOutput(EfbSettings settings, EfbNetwork& network, EventSink on_event);

  // Sends what is due at `now` (the first call starts the schedule, and everything is due then):
  // - once a second, the GDL90 heartbeat (its "GPS position valid" bit set when `state` is given
  //   and efb_position_valid holds for it, its time stamp from `utc_epoch_seconds`) and the
  //   ForeFlight identification, and, with a valid position, the XGPS position line;
  // - EFB_POSITION_INTERVAL_SECONDS apart, with a valid position: ownship report, geometric
  //   altitude and AHRS to every GDL90 target, XATT to every XGPS target.
  //   Each heartbeat is followed by the traffic (see update_traffic).
  // The position is `state`'s at `now` (ownship_position_at): carried forward from PSX's last one;
  // the ownship report is marked extrapolated unless a PSX position has arrived since the last
  // report. `state` is null while no PSX connection is held: no position is sent then.
  // At every call: reads the waiting announcements (a bounded number), adds the apps they name,
  // and drops those silent for EFB_TARGET_TIMEOUT_SECONDS, each found and lost app reported as an
  // event.
  void tick(double now, const AircraftState* state, std::int64_t utc_epoch_seconds);

  // Seconds from `now` until something is due (0 when it is already, or before the first tick):
  // a wait that lasts longer should end then and call `tick`. The messages of a position count
  // only while the last tick had one to send, so that without PSX the outputs wake the loop once a
  // second, for the heartbeat.
  double seconds_until_due(double now) const;

  // Follows PSX's traffic as `slots` holds it at `now` (see TrafficPicture::update); an empty
  // TrafficSlots drops every target. The pressure altitudes of the targets are corrected by
  // `ownship`'s pressure-minus-true altitude (pressure_altitude_offset_ft). Each heartbeat is
  // followed by a GDL90 traffic report of every target, carried forward to that moment, to
  // every GDL90 target, and its XTRAFFIC line to every XGPS target; a change in the number of
  // targets sent is reported as an event.
  void update_traffic(const TrafficSlots& slots, const AircraftState& ownship, double now);

  // What the outputs do at `now`, for the panel's row: "GDL90 10.0.0.5:4000; XGPS 10.0.0.5:49002"
  // (several targets of a kind separated by ", "), a target given by name followed by the address
  // it is sent to once one is known ("pilots-ipad.local:4000 (192.168.1.41)"), each target
  // followed by " not listening" while the network says so (EfbNetwork::not_listening).
  // Discovery adds to the GDL90 targets "auto: ForeFlight 192.168.1.31:4000, 192.168.1.40:4000
  // (heard 12 s ago)": each app found, by its announced name when it gave one, with the whole
  // seconds since it was last heard while that is more than EFB_HEARD_AGO_SECONDS; "auto (none
  // found)" before any, and
  // "auto (off: port 63093 not open)" when the network could not listen. Led by "traffic N; "
  // while N targets are sent, so that the count stays in sight when a narrow panel cuts the row.
  // Names and hosts are shown as printable_text shows them.
  std::string status_text(double now) const;

  // The apps found by discovery, in the order first heard.
  const std::vector<DiscoveredTarget>& discovered_targets() const { return discovered_.targets(); }

 private:
  bool sends_gdl90() const { return !settings_.gdl90_targets.empty() || !discovered_.targets().empty(); }
  void send_gdl90(const std::vector<std::vector<std::uint8_t>>& datagrams);
  void send_xgps(std::string_view text);
  void read_announcements(double now);
  // Tells the network to let go of a discovered app's old target, unless the command line names it.
  void forget_discovered(const UdpTarget& target);
  void send_position(const AircraftState& state, double now, bool xgps_line_due);
  void send_traffic(double now);
  std::string target_text(const UdpTarget& target) const;
  std::string targets_text(const std::vector<UdpTarget>& targets) const;
  std::string discovery_text(double now) const;

  EfbSettings settings_;
  EfbNetwork& network_;
  EventSink on_event_;
  DiscoveredTargets discovered_;
  OutputSchedule schedule_;
  // The periodic items of the schedule.
  std::size_t heartbeat_item_;
  std::size_t position_item_;
  std::size_t xgps_position_item_;
  bool position_valid_ = false;  // at the last tick
  std::optional<double> last_reported_psx_time_;  // of the position in the last ownship report
  bool refusal_reported_ = false;
  bool off_network_reported_ = false;  // an announcement from outside the local network, told once
  // PSX's traffic.
  TrafficPicture traffic_;
  double traffic_pressure_offset_ft_ = 0.0;
  std::size_t traffic_count_reported_ = 0;
};

// Event texts. An app found or lost is named as it announced itself, when it did:
// "EFB found: sending GDL90 to ForeFlight at 192.168.1.31:4000", "EFB lost: 192.168.1.40:4000
// silent for 30 s".
std::string efb_target_found_event(const DiscoveredTarget& app);
std::string efb_target_lost_event(const DiscoveredTarget& app);
std::string efb_target_refused_event(std::string_view host);
std::string efb_announcer_off_network_event(std::string_view host);

// A target's host name and the numeric address its look-up gave: "EFB: pilots-ipad.local is
// 192.168.1.40", or after a change "EFB: pilots-ipad.local is now 192.168.1.41".
std::string efb_host_address_event(std::string_view host, std::string_view address, bool changed);

// A look-up of a target's host name that failed (`cause`: name_not_found, or another), and what is
// done meanwhile: "EFB: cannot look up pilots-ipad.local (not found); still sending to
// 192.168.1.40", or without a `last_address` "...; nothing is sent to it until it is found".
std::string efb_host_lookup_failed_event(std::string_view host, FailureCause cause,
                                         const std::optional<std::string>& last_address);

// Whether an announcement from the numeric address `host` may add an app: only addresses of the
// local network (private, link-local, unique-local, loopback) may, so that nobody beyond the
// router can make the bridge send to an address of their choosing.
bool announcer_on_local_network(std::string_view host);
std::string efb_traffic_event(std::size_t target_count);

}  // namespace corvanel

#pragma once

#include <string>

#include "common/clock.h"
#include "console/console_output.h"
#include "console/event_log_text.h"
#include "console/failure_text.h"
#include "console/status_report.h"

namespace corvanel {

// The least time, in seconds on the monotonic clock, between two reminders while PSX stays away
// and between two summaries while connected.
constexpr double EVENT_LOG_REMINDER_SECONDS = 600.0;

// The status as an event log: one line per event (event_line), written at once, with no
// clearing and no control character but the line feed. An outage (from the first attempt, or
// from a lost connection, until a connection is made) gives one "Connecting to" line, one
// "Waiting for" line at its first failure, with the reason (waiting_event), another at each
// change of reason, LOCAL_NETWORK_NOTE once when a failure may come from macOS's Local Network
// privacy (local_network_note on `platform`), and then a "Still waiting for" line every 10 minutes;
// each connection gives its "Connected (...)" line and a "Posting notifications" line at its
// first post; a summary line follows every 10 minutes while connected (counted afresh from a
// connection made after a longer outage); "Stopped." ends the log. Sends to an EFB app that
// begin to fail give one line with the reason (efb_send_failed_event), and LOCAL_NETWORK_NOTE
// when it applies; the end of that failure gives one line (efb_send_recovered_event).
// The 10-minute timers read `monotonic_clock` when a report comes in, so they advance only as
// the bridge reports. With host "auto", an outage gives one "Looking for PSX" line, one line per
// search that finds nothing (nothing_found_event) and the Local Network note once; a new address
// of PSX, and every search event, one line each. Writes through `console`, which must outlive it.
class EventLogReport final : public StatusReport {
 public:
  EventLogReport(ConsoleOutput& console, std::string host, int port, MonotonicClock monotonic_clock,
                 UtcClock utc_clock, Platform platform = Platform::other);

  void channel_ready() override;
  void connecting() override;
  void waiting(const NetworkFailure& why) override;
  void connected() override;
  void received(std::size_t line_count) override;
  void posted(const AircraftState& state, bool first_of_connection, bool redraw) override;
  void lost(ConnectionLoss why) override;
  void searching(const SearchStep& step, std::size_t done) override;
  void nothing_found(const std::vector<SearchStep>& steps,
                     const std::optional<NetworkFailure>& kept_off) override;
  void psx_address(std::string_view host, bool on_this_machine) override;
  void search_event(std::string_view text) override;
  void efb_event(std::string_view text) override;
  void efb_send_failed(std::string_view target, const NetworkFailure& why) override;
  void efb_send_recovered(std::string_view target, const NetworkFailure& why) override;
  void stopped(bool after_live_panel) override;

 private:
  void write_event(std::string_view text);
  // Writes the "Still waiting for" line when the last outage line is 10 minutes old.
  void remind_when_due(double now);

  ConsoleOutput& console_;
  std::string host_;
  int port_;
  bool found_on_network_ = false;  // host_ was found by a search of the networks
  MonotonicClock monotonic_clock_;
  UtcClock utc_clock_;
  Platform platform_;
  BridgeCounts counts_;
  bool connected_once_ = false;
  bool in_outage_ = false;
  bool waiting_reported_ = false;
  FailureCause reported_cause_ = FailureCause::other;  // the reason of the last "Waiting for" line
  bool note_reported_ = false;  // LOCAL_NETWORK_NOTE written in this outage
  double last_outage_line_at_ = 0.0;
  double last_summary_at_ = 0.0;
};

}  // namespace corvanel

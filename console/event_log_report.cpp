#include "console/event_log_report.h"

#include <utility>

#include "console/search_text.h"
#include "console/status_text.h"

namespace corvanel {

EventLogReport::EventLogReport(ConsoleOutput& console, std::string host, int port,
                               MonotonicClock monotonic_clock, UtcClock utc_clock, Platform platform)
    : console_(console),
      host_(std::move(host)),
      port_(port),
      monotonic_clock_(std::move(monotonic_clock)),
      utc_clock_(std::move(utc_clock)),
      platform_(platform) {}

void EventLogReport::write_event(std::string_view text) {
  console_.write(event_line(utc_clock_(), text));
}

void EventLogReport::remind_when_due(double now) {
  if (now - last_outage_line_at_ < EVENT_LOG_REMINDER_SECONDS) return;
  last_outage_line_at_ = now;
  write_event(still_waiting_event(host_, port_));
}

void EventLogReport::channel_ready() { write_event(channel_ready_event()); }

void EventLogReport::connecting() {
  const double now = monotonic_clock_();
  if (in_outage_) return remind_when_due(now);
  in_outage_ = true;
  waiting_reported_ = false;
  note_reported_ = false;
  last_outage_line_at_ = now;
  write_event(connecting_status(host_, port_));
}

void EventLogReport::waiting(const NetworkFailure& why) {
  const double now = monotonic_clock_();
  if (waiting_reported_ && why.cause == reported_cause_) {
    remind_when_due(now);
  } else {
    waiting_reported_ = true;
    reported_cause_ = why.cause;
    last_outage_line_at_ = now;
    write_event(waiting_event(host_, port_, why.cause));
  }
  if (note_reported_) return;
  if (const auto note = local_network_note(why, platform_)) {
    note_reported_ = true;
    write_event(*note);
  }
}

void EventLogReport::connected() {
  const double now = monotonic_clock_();
  in_outage_ = false;
  if (connected_once_) ++counts_.reconnections;
  // After an outage longer than the summary interval, the next summary is 10 minutes away.
  if (!connected_once_ || now - last_summary_at_ >= EVENT_LOG_REMINDER_SECONDS) {
    last_summary_at_ = now;
  }
  connected_once_ = true;
  write_event(found_on_network_ ? psx_found_connected_status(host_, port_)
                                : psx_connected_status(host_, port_));
}

void EventLogReport::searching(const SearchStep& step, std::size_t) {
  if (in_outage_ || step.kind != SearchStep::Kind::this_machine) return;
  in_outage_ = true;
  waiting_reported_ = false;
  note_reported_ = false;
  last_outage_line_at_ = monotonic_clock_();
  write_event("Looking for PSX on this Mac and its networks");
}

void EventLogReport::nothing_found(const std::vector<SearchStep>& steps,
                                   const std::optional<NetworkFailure>& kept_off) {
  last_outage_line_at_ = monotonic_clock_();
  write_event(nothing_found_event(steps));
  if (note_reported_ || !kept_off) return;
  if (const auto note = local_network_note(*kept_off, platform_)) {
    note_reported_ = true;
    write_event(*note);
  }
}

void EventLogReport::psx_address(std::string_view host, bool on_this_machine) {
  host_ = host;
  found_on_network_ = !on_this_machine;
}

void EventLogReport::search_event(std::string_view text) { write_event(text); }

void EventLogReport::received(std::size_t line_count) {
  counts_.lines_received += static_cast<std::int64_t>(line_count);
  const double now = monotonic_clock_();
  if (now - last_summary_at_ < EVENT_LOG_REMINDER_SECONDS) return;
  last_summary_at_ = now;
  write_event(summary_event(counts_));
}

void EventLogReport::posted(const AircraftState&, bool first_of_connection, bool) {
  ++counts_.posts;
  if (first_of_connection) write_event(POSTING_NOTIFICATIONS);
}

void EventLogReport::lost(ConnectionLoss why) {
  write_event(reconnecting_event(host_, port_) + lost_reason_text(why));
}

void EventLogReport::efb_event(std::string_view text) { write_event(text); }

void EventLogReport::efb_send_failed(std::string_view target, const NetworkFailure& why) {
  write_event(efb_send_failed_event(target, why.cause));
  if (const auto note = local_network_note(why, platform_)) write_event(*note);
}

void EventLogReport::efb_send_recovered(std::string_view target, const NetworkFailure& why) {
  write_event(efb_send_recovered_event(target, why.cause));
}

void EventLogReport::stopped(bool) {
  write_unless_output_gone(console_, event_line(utc_clock_(), STOPPED));
}

}  // namespace corvanel

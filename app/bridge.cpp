#include "app/bridge.h"

#include <algorithm>
#include <memory>
#include <string>
#include <system_error>

#include "common/settings.h"
#include "common/interruptible_wait.h"
#include "common/printable_text.h"
#include "console/event_log_report.h"
#include "console/panel_report.h"
#include "flight/aircraft_state.h"
#include "psx/connect_with_retry.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"
#include "zedodor/notification_transport.h"
#include "zedodor/payload.h"

namespace corvanel {
namespace {

// The shortest wait of a wait cut for the EFB outputs: never a busy loop.
constexpr double MIN_EFB_WAIT_SECONDS = 0.001;
// A receive cut for the EFB outputs that ends this close to the end of the whole receive timeout
// counts as that timeout.
constexpr double RECEIVE_DEADLINE_TOLERANCE_SECONDS = 0.001;

std::unique_ptr<StatusReport> make_status_report(const BridgeEnvironment& environment,
                                                 const std::unique_ptr<EfbOutput>& efb) {
  if (environment.status_style == StatusStyle::event_log) {
    return std::make_unique<EventLogReport>(environment.console, environment.psx_host,
                                            environment.psx_port, environment.monotonic_clock,
                                            environment.utc_clock, environment.platform);
  }
  PanelReport::EfbRow efb_row;
  if (environment.efb.enabled()) {
    efb_row = [&efb, clock = environment.monotonic_clock] { return efb ? efb->status_text(clock()) : std::string(); };
  }
  return std::make_unique<PanelReport>(environment.console, environment.box_width,
                                       environment.psx_host, environment.psx_port,
                                       environment.utc_clock, std::move(efb_row),
                                       environment.platform);
}

// The variables of the loop, owned by run for its whole lifetime.
class Bridge {
 public:
  explicit Bridge(const BridgeEnvironment& environment)
      : environment_(environment),
        report_(make_status_report(environment, efb_)),
        transport_(environment.corefoundation) {}

  void run() {
    try {
      report_->channel_ready();
      start_efb();
      tick_efb();
      for (;;) loop_once();
    } catch (const Interrupted&) {
      try {
        report_->stopped(live_box_visible_);
      } catch (...) {
        clean_up();
        throw;
      }
      clean_up();
    } catch (...) {
      clean_up();
      throw;
    }
  }

 private:
  void loop_once() {
    if (!psx_) connect();
    environment_.check_interrupt();
    const ReceiveStatus status = receive();
    if (status == ReceiveStatus::closed) {
      // Lost from here on: an interrupt arriving now finds no connection to take leave on.
      lose_connection();
      return;
    }
    environment_.check_interrupt();
    if (status == ReceiveStatus::timed_out) {
      report_->received(0);
      publish_current_state();
    } else {
      // The interrupt is checked between blocks: the lines of one block are decoded within a
      // few milliseconds even when a block completes the longest line the framer lets through.
      framer_.append_block(block_);
      std::size_t line_count = 0;
      while (const auto line = framer_.next_line()) {
        apply_psx_packet(state_, traffic_, *line, environment_.monotonic_clock);
        ++line_count;
      }
      report_->received(line_count);
      publish_current_state();
    }
    tick_efb();
  }

  // Opens the EFB outputs, when any were chosen; what goes wrong there is reported as an event.
  void start_efb() {
    if (!environment_.efb.enabled()) return;
    const EfbOutput::EventSink on_event = [this](std::string_view text) { report_->efb_event(text); };
    const EfbSendFailureSink on_send_failure = [this](const UdpTarget& target, const NetworkFailure& failure,
                                                      EfbSendEpisode change) {
      const std::string text = endpoint_text(target.host, target.port);
      switch (change) {
        case EfbSendEpisode::began: return report_->efb_send_failed(text, failure);
        case EfbSendEpisode::over: return report_->efb_send_recovered(text, failure);
        case EfbSendEpisode::forgotten: return report_->efb_send_forgotten(text, failure);
      }
    };
    efb_network_ = environment_.make_efb_network(on_event, on_send_failure);
    efb_ = std::make_unique<EfbOutput>(environment_.efb, *efb_network_, on_event);
  }

  // What of the EFB outputs is due, between the loop's steps; a position only from a held
  // connection.
  void tick_efb() {
    if (!efb_) return;
    efb_->update_traffic(traffic_, state_, environment_.monotonic_clock());
    efb_->tick(environment_.monotonic_clock(), psx_ ? &state_ : nullptr, environment_.utc_clock());
  }

  // How long a wait that must end by `end` may last with EFB outputs: until their next message
  // is due, at least MIN_EFB_WAIT_SECONDS.
  double efb_wait(double now, double end) const {
    return std::min(end - now, std::max(efb_->seconds_until_due(now), MIN_EFB_WAIT_SECONDS));
  }

  // The pause between connection attempts and after a lost connection; with EFB outputs it is
  // cut so that their heartbeat keeps its second.
  void pause(double seconds) {
    if (!efb_) return environment_.pause(seconds);
    const double end = environment_.monotonic_clock() + seconds;
    for (;;) {
      tick_efb();
      const double now = environment_.monotonic_clock();
      if (now >= end) return;
      environment_.pause(efb_wait(now, end));
    }
  }

  void connect() {
    const auto pause_here = [this](double seconds) { pause(seconds); };
    if (environment_.psx_search && environment_.psx_host == PSX_HOST_SEARCH) {
      psx_ = find_psx({*environment_.psx_search, environment_.connector, *report_, environment_.psx_port,
                       environment_.monotonic_clock, pause_here, probe_waits()},
                      whereabouts_);
    } else {
      psx_ = connect_psx_with_retry({environment_.connector, *report_, environment_.psx_host,
                                     environment_.psx_port, pause_here});
    }
    framer_ = LineFramer();
    state_ = AircraftState();
    traffic_ = TrafficSlots();
    last_publish_time_ = 0.0;
    announced_ready_ = false;
    live_box_visible_ = false;
    report_->connected();
  }

  // The waits of a search: the interrupt checked and the EFB outputs served between them, each
  // cut where their next message is due.
  ProbeWaits probe_waits() {
    ProbeWaits waits;
    waits.between_waits = [this] {
      environment_.check_interrupt();
      tick_efb();
    };
    if (efb_) {
      waits.longest_wait_seconds = [this] {
        const double now = environment_.monotonic_clock();
        return efb_wait(now, now + PROBE_WELCOME_SECONDS);
      };
    }
    return waits;
  }

  // Receives one block, waiting at most the network timeout; a network or system failure counts
  // as a closed connection, its reason kept in loss_. With EFB outputs the wait is cut where their
  // next message is due, and they are served between the pieces; it still ends in a timeout only
  // when the whole network timeout has passed without data.
  ReceiveStatus receive() {
    loss_ = ConnectionLoss::closed_by_psx;
    try {
      if (!efb_) return psx_->receive(block_, PSX_NETWORK_TIMEOUT_SECONDS);
      const double end = environment_.monotonic_clock() + PSX_NETWORK_TIMEOUT_SECONDS;
      for (;;) {
        const ReceiveStatus status = psx_->receive(block_, efb_wait(environment_.monotonic_clock(), end));
        if (status != ReceiveStatus::timed_out) return status;
        if (environment_.monotonic_clock() >= end - RECEIVE_DEADLINE_TOLERANCE_SECONDS) return status;
        environment_.check_interrupt();
        tick_efb();
      }
    } catch (const NetworkError& failure) {
      loss_ = failure.loss();
      return ReceiveStatus::closed;
    } catch (const std::system_error&) {
      loss_ = ConnectionLoss::failed;
      return ReceiveStatus::closed;
    }
  }

  void lose_connection() {
    psx_->close();
    psx_.reset();
    report_->lost(loss_);
    traffic_ = TrafficSlots();  // the targets are dropped with the connection
    pause(RETRY_INTERVAL_SECONDS);
  }

  void publish_current_state() {
    const double now = environment_.monotonic_clock();
    if (!state_.ready()) return;
    if (now - last_publish_time_ < ZEDODOR_UPDATE_INTERVAL) return;
    environment_.check_interrupt();
    transport_.write_json(build_zedodor_payload(state_, environment_.utc_clock));
    last_publish_time_ = now;
    const bool first_of_connection = !announced_ready_;
    announced_ready_ = true;
    report_->posted(state_, first_of_connection, live_box_visible_);
    live_box_visible_ = true;
  }

  void clean_up() {
    if (psx_) {
      psx_->send_exit();
      psx_->close();
      psx_.reset();
    }
    transport_.close();
  }

  const BridgeEnvironment& environment_;
  // Declared before the report, whose EFB row reads the output.
  std::unique_ptr<EfbNetwork> efb_network_;
  std::unique_ptr<EfbOutput> efb_;
  std::unique_ptr<StatusReport> report_;
  ZedOdorNotificationTransport transport_;
  std::unique_ptr<PsxConnection> psx_;
  PsxWhereabouts whereabouts_;  // with host "auto": where PSX was found
  std::string block_;
  ConnectionLoss loss_ = ConnectionLoss::closed_by_psx;  // why the last receive lost the connection
  LineFramer framer_;
  AircraftState state_;
  TrafficSlots traffic_;
  double last_publish_time_ = 0.0;
  bool announced_ready_ = false;
  bool live_box_visible_ = false;
};

}  // namespace

void run(const BridgeEnvironment& environment) {
  Bridge bridge(environment);
  bridge.run();
}

}  // namespace corvanel

#include "app/bridge.h"

#include <memory>
#include <string>
#include <system_error>

#include "app/interrupt.h"
#include "app/settings.h"
#include "console/box.h"
#include "console/live_status.h"
#include "flight/aircraft_state.h"
#include "psx/connect_with_retry.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"
#include "zedodor/notification_transport.h"
#include "zedodor/payload.h"

namespace corvanel {
namespace {

constexpr std::string_view RECONNECTING = "Reconnecting";
constexpr std::string_view POSTING_NOTIFICATIONS = "Posting notifications ";

// The variables of the loop, owned by run for its whole lifetime.
class Bridge {
 public:
  explicit Bridge(const BridgeEnvironment& environment)
      : environment_(environment), transport_(environment.corefoundation) {}

  void run() {
    try {
      for (;;) loop_once();
    } catch (const Interrupted&) {
      try {
        if (live_box_visible_) environment_.console.write("\n");
        environment_.console.write("Stopped.\n");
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
    environment_.check_interrupt();
    if (status == ReceiveStatus::timed_out) {
      publish_current_state();
    } else if (status == ReceiveStatus::closed) {
      lose_connection();
    } else {
      // The interrupt is checked between blocks: the lines of one block are decoded within a
      // few milliseconds even when a block completes the longest line the framer lets through.
      framer_.append_block(block_);
      while (const auto line = framer_.next_line()) {
        apply_psx_packet(state_, *line, environment_.monotonic_clock);
      }
      publish_current_state();
    }
  }

  void connect() {
    psx_ = connect_psx_with_retry({environment_.connector, environment_.console,
                                   environment_.box_width, environment_.psx_host,
                                   environment_.psx_port, environment_.pause});
    framer_ = LineFramer();
    state_ = AircraftState();
    last_publish_time_ = 0.0;
    announced_ready_ = false;
    live_box_visible_ = false;
    environment_.console.clear();
    print_connection_box(environment_.console, environment_.box_width,
                         psx_connected_status(environment_.psx_host, environment_.psx_port),
                         NOTIFICATION_CHANNEL_READY);
  }

  // Receives one block; a network or system failure counts as a closed connection.
  ReceiveStatus receive() {
    try {
      return psx_->receive(block_);
    } catch (const NetworkError&) {
      return ReceiveStatus::closed;
    } catch (const std::system_error&) {
      return ReceiveStatus::closed;
    }
  }

  void lose_connection() {
    psx_->close();
    psx_.reset();
    environment_.console.clear();
    print_connection_box(environment_.console, environment_.box_width, RECONNECTING,
                         NOTIFICATION_CHANNEL_READY);
    environment_.pause(RETRY_INTERVAL_SECONDS);
  }

  void publish_current_state() {
    const double now = environment_.monotonic_clock();
    if (!state_.ready()) return;
    if (now - last_publish_time_ < ZEDODOR_UPDATE_INTERVAL) return;
    environment_.check_interrupt();
    transport_.write_json(build_zedodor_payload(state_, environment_.utc_clock));
    last_publish_time_ = now;
    const auto lines = build_live_status(state_);
    if (!announced_ready_) {
      announced_ready_ = true;
      environment_.console.clear();
    }
    print_live_box(environment_.console, environment_.box_width, environment_.psx_host,
                   environment_.psx_port, lines[0], lines[1], lines[2],
                   std::string(POSTING_NOTIFICATIONS) + utc_time_label(environment_.utc_clock),
                   live_box_visible_);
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
  ZedOdorNotificationTransport transport_;
  std::unique_ptr<PsxConnection> psx_;
  std::string block_;
  LineFramer framer_;
  AircraftState state_;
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

#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "console/console_output.h"
#include "console/failure_text.h"
#include "efb/efb_output.h"
#include "efb/udp_network.h"
#include "psx/connection.h"
#include "psx/find_psx.h"
#include "zedodor/corefoundation.h"

namespace corvanel {

// How the bridge reports its status: as panels on a terminal, or as lines of an event log.
enum class StatusStyle { panels, event_log };

// Everything the main loop reaches outside itself. Tests replace each piece.
struct BridgeEnvironment {
  std::string psx_host;
  int psx_port = 0;
  int box_width = 0;
  const CoreFoundationApi& corefoundation;
  PsxConnector& connector;
  ConsoleOutput& console;
  MonotonicClock monotonic_clock;
  UtcClock utc_clock;
  // Sleeps the given seconds; throws Interrupted when interrupted.
  std::function<void(double)> pause;
  // Throws Interrupted once an interrupt has arrived; called between the loop's steps.
  std::function<void()> check_interrupt;
  // The form of the status on `console`; the event log ignores `box_width`.
  StatusStyle status_style = StatusStyle::panels;
  // The EFB outputs and their network; with no outputs chosen nothing is sent, nothing is opened
  // and the panels are those without EFB row.
  EfbSettings efb = {};
  // Makes the EFB network (called once, only when outputs are chosen); events and lasting send
  // failures go to the report.
  std::function<std::unique_ptr<EfbNetwork>(const EfbOutput::EventSink&, const EfbSendFailureSink&)>
      make_efb_network = {};
  // The system the reports speak of when a failure may be macOS's Local Network privacy.
  Platform platform = Platform::other;
  // With psx_host PSX_HOST_SEARCH ("auto"): how PSX is looked for (psx/find_psx.h). Without it
  // the host is taken as a name like any other.
  const PsxSearchSystem* psx_search = nullptr;
};

// The main loop: keeps a PSX connection (reconnecting whenever it is lost; with host "auto",
// finding PSX first and again when it has moved, see find_psx), applies every
// received line to a fresh state per connection, posts a ready state to ZedOdor at most every
// 0.5 s and reports each step in the chosen status style (the panels are redrawn after each
// post). With EFB outputs, their messages go out on their own schedule (efb/efb_output.h),
// independent of the posts: the heartbeat in every stage, the pauses between connection attempts
// included, and the position while a connection is held. Every wait (a receive, a pause) is cut
// into waits that end when the next EFB message is due; without EFB outputs the waits are whole. Returns after an interrupt, once "Stopped." is written
// (unless standard output has gone or takes nothing for a moment), "exit" sent on a held
// connection and the transport closed. Any other failure leaves
// it after the same clean-up (without "Stopped."), as the original exception; a failure to create
// the transport leaves it at once.
void run(const BridgeEnvironment& environment);

}  // namespace corvanel

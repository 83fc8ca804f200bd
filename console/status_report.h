#pragma once

#include <cstddef>
#include <optional>
#include <vector>
#include <string_view>

#include "common/connection_loss.h"
#include "common/network_failure.h"
#include "console/console_output.h"
#include "flight/aircraft_state.h"
#include "net/search_networks.h"

namespace corvanel {

// What the bridge tells about its progress, in the order it happens. The panels (for a person
// at a terminal) and the event log (for a log file) are its two forms. Every call writes at once;
// a failure to write goes on to the caller as std::system_error, except where said otherwise, and
// every call but `stopped` throws Interrupted when an interrupt ends its wait to clear or to
// write the console (what was not written then is written first by `stopped`, within its short
// wait, so that its lines follow a whole panel).
class StatusReport {
 public:
  virtual ~StatusReport() = default;

  // The notification channel is open. Called once, before the first connection attempt.
  virtual void channel_ready() = 0;

  // A connection attempt begins.
  virtual void connecting() = 0;

  // The attempt failed, for the reason `why`; the retry pause follows. The reason is told where
  // the form has room for it, and once per change of reason in the event log; when macOS may be
  // keeping the program off the local network, that is told too, once per outage in the log.
  virtual void waiting(const NetworkFailure& why) = 0;

  // A registered connection is held (fresh state, nothing posted yet).
  virtual void connected() = 0;

  // One receive on the held connection ended; `line_count` lines were applied (0 after a
  // timeout). Called before that receive's publish step.
  virtual void received(std::size_t line_count) = 0;

  // `state` (ready) has just been posted. `first_of_connection` is true for the first post since
  // the connection was made; `redraw` is true when the last thing reported was a post.
  virtual void posted(const AircraftState& state, bool first_of_connection, bool redraw) = 0;

  // The held connection was lost, for the reason `why`; the retry pause follows.
  virtual void lost(ConnectionLoss why) = 0;

  // With host "auto": `step` of a search for PSX is being asked, `done` of its addresses over.
  // Called when a step begins and then as it goes on.
  virtual void searching(const SearchStep& /*step*/, std::size_t /*done*/) {}

  // With host "auto": the search of `steps` found nothing; the next is PSX_SEARCH_AGAIN_SECONDS
  // away. `kept_off` is a failure of the search that macOS's Local Network privacy may have
  // caused, told like a failed attempt's (once per outage in the log).
  virtual void nothing_found(const std::vector<SearchStep>& /*steps*/,
                             const std::optional<NetworkFailure>& /*kept_off*/) {}

  // With host "auto": PSX is at `host` from now on (what every later text names), found on this
  // machine's networks unless `on_this_machine`.
  virtual void psx_address(std::string_view /*host*/, bool /*on_this_machine*/) {}

  // With host "auto": something the log tells and the panels leave out (PSX found at a new
  // address, where else it answered, a cache file that could not be used).
  virtual void search_event(std::string_view /*text*/) {}

  // Something happened to the EFB outputs (an app found or lost); `text` says what. The panels
  // show the outputs in a row of their own instead.
  virtual void efb_event(std::string_view) {}

  // Sends to the EFB app at `target` (its host:port text) have begun to fail, for the reason
  // `why`. Called once per run of failures, not for every datagram.
  virtual void efb_send_failed(std::string_view target, const NetworkFailure& why) = 0;

  // The failure `why` of sends to the EFB app at `target`, told by efb_send_failed, is over.
  virtual void efb_send_recovered(std::string_view target, const NetworkFailure& why) = 0;

  // The EFB app at `target` is no longer sent to (an app found by discovery was lost) while the
  // failure `why`, told by efb_send_failed, lasted: nothing more is told of it.
  virtual void efb_send_forgotten(std::string_view /*target*/, const NetworkFailure& /*why*/) {}

  // An interrupt stopped the program; `after_live_panel` is true when a post was reported since
  // the last connection was made. When standard output has gone (a hung-up terminal, a closed
  // pipe) or takes nothing for a moment (stopped output, a pipe nobody reads) the report is
  // dropped without a failure: the program still stops cleanly. Never throws Interrupted.
  virtual void stopped(bool after_live_panel) = 0;
};

// How long the leave-taking after an interrupt waits for standard output to take its text: a
// terminal whose output is stopped (Ctrl-S) or a pipe nobody reads must not hold the program.
constexpr double LEAVE_TAKING_WRITE_SECONDS = 0.025;

// Writes `text` to `console` for the leave-taking (ConsoleOutput::write_before_exit, within
// LEAVE_TAKING_WRITE_SECONDS), ignoring the failure that says the reader has gone: EIO from a
// terminal that has hung up, EPIPE from a pipe nobody reads. Other failures go on as
// std::system_error.
void write_unless_output_gone(ConsoleOutput& console, std::string_view text);

}  // namespace corvanel

#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/clock.h"
#include "console/console_output.h"
#include "console/failure_text.h"
#include "console/status_report.h"

namespace corvanel {

// The status as panels on a terminal: each connection stage on a freshly cleared console as a
// connection panel, the first post of a connection on a cleared console as the nine-line block,
// every later post redrawing that block in place, and "Stopped." (after an empty line when a
// live panel was drawn) at the end. After a failed attempt the PSX row names the reason where it
// has room (waiting_row_text); when macOS may be keeping the program off the local network
// (local_network_note on `platform`), LOCAL_NETWORK_NOTE stands under every connection panel
// until an attempt fails otherwise or a connection is made, and while it may be keeping the EFB
// outputs off, the EFB row says
// so (efb_local_network_row) until their sends go out again. Writes through `console`, which
// must outlive it.
class PanelReport final : public StatusReport {
 public:
  // The text of the EFB row, read at each drawing; an empty function: no EFB row.
  using EfbRow = std::function<std::string()>;

  // `box_width` is the panel width (60..88); `host` and `port` are shown as endpoint_text shows
  // them; `utc_clock` gives the clock text of each post; `efb_row`, when given, adds the EFB row
  // to every panel; `platform` decides whether LOCAL_NETWORK_NOTE can apply.
  PanelReport(ConsoleOutput& console, int box_width, std::string host, int port,
              UtcClock utc_clock, EfbRow efb_row = {}, Platform platform = Platform::other);

  // Nothing to draw: every connection panel shows the channel as ready.
  void channel_ready() override {}
  void connecting() override;
  void waiting(const NetworkFailure& why) override;
  void connected() override;
  // Nothing to draw: the panels count nothing.
  void received(std::size_t) override {}
  void posted(const AircraftState& state, bool first_of_connection, bool redraw) override;
  void lost(ConnectionLoss why) override;
  void searching(const SearchStep& step, std::size_t done) override;
  void nothing_found(const std::vector<SearchStep>& steps,
                     const std::optional<NetworkFailure>& kept_off) override;
  void psx_address(std::string_view host, bool on_this_machine) override;
  void efb_send_failed(std::string_view target, const NetworkFailure& why) override;
  void efb_send_recovered(std::string_view target, const NetworkFailure& why) override;
  void efb_send_forgotten(std::string_view target, const NetworkFailure& why) override;
  void stopped(bool after_live_panel) override;

 private:
  void show_connection_panel(std::string_view psx_status);
  // How many characters the value of a row holds.
  int row_width() const;
  // The EFB row's text, when there is an EFB row.
  std::optional<std::string> efb_row_text() const;

  ConsoleOutput& console_;
  int box_width_;
  std::string host_;
  int port_;
  bool found_on_network_ = false;  // host_ was found by a search of the networks
  UtcClock utc_clock_;
  EfbRow efb_row_;
  Platform platform_;
  bool local_network_note_ = false;  // the note stands under the connection panels (the last failure's)
  std::set<std::string, std::less<>> efb_targets_kept_off_;  // EFB targets the note applies to
};

}  // namespace corvanel

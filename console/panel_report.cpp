#include "console/panel_report.h"

#include <optional>
#include <utility>

#include "console/box.h"
#include "console/live_status.h"
#include "console/status_text.h"

namespace corvanel {

PanelReport::PanelReport(ConsoleOutput& console, int box_width, std::string host, int port,
                         UtcClock utc_clock, EfbRow efb_row)
    : console_(console),
      box_width_(box_width),
      host_(std::move(host)),
      port_(port),
      utc_clock_(std::move(utc_clock)),
      efb_row_(std::move(efb_row)) {}

namespace {

// The EFB row's text, when there is an EFB row.
std::optional<std::string> efb_row_text(const PanelReport::EfbRow& efb_row) {
  if (!efb_row) return std::nullopt;
  return efb_row();
}

}  // namespace

void PanelReport::show_connection_panel(std::string_view psx_status) {
  console_.clear();
  print_connection_box(console_, box_width_, psx_status, NOTIFICATION_CHANNEL_READY,
                       efb_row_text(efb_row_));
}

void PanelReport::connecting() { show_connection_panel(connecting_status(host_, port_)); }

void PanelReport::waiting() { show_connection_panel(waiting_status(host_, port_)); }

void PanelReport::connected() { show_connection_panel(psx_connected_status(host_, port_)); }

void PanelReport::posted(const AircraftState& state, bool first_of_connection, bool redraw) {
  const auto lines = build_live_status(state);
  if (first_of_connection) console_.clear();
  print_live_box(console_, box_width_, host_, port_, lines[0], lines[1], lines[2],
                 std::string(POSTING_NOTIFICATIONS) + " " + utc_time_label(utc_clock_), redraw,
                 efb_row_text(efb_row_));
}

void PanelReport::lost(ConnectionLoss) { show_connection_panel(RECONNECTING); }

void PanelReport::stopped(bool after_live_panel) {
  if (after_live_panel) write_unless_output_gone(console_, "\n");
  write_unless_output_gone(console_, std::string(STOPPED) + "\n");
}

}  // namespace corvanel

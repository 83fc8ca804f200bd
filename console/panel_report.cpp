#include "console/panel_report.h"

#include <initializer_list>
#include <optional>
#include <utility>

#include "console/box.h"
#include "console/live_status.h"
#include "console/search_text.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

// The first of `forms` (longest first, all ASCII) that fits a row `width` characters wide; the
// last one, cut by the box, when none does.
std::string first_that_fits(int width, std::initializer_list<std::string> forms) {
  for (const std::string& form : forms) {
    if (static_cast<int>(form.size()) <= width) return form;
  }
  return *(forms.end() - 1);
}

}  // namespace

PanelReport::PanelReport(ConsoleOutput& console, int box_width, std::string host, int port,
                         UtcClock utc_clock, EfbRow efb_row, Platform platform)
    : console_(console),
      box_width_(box_width),
      host_(std::move(host)),
      port_(port),
      utc_clock_(std::move(utc_clock)),
      efb_row_(std::move(efb_row)),
      platform_(platform) {}

std::optional<std::string> PanelReport::efb_row_text() const {
  if (!efb_row_) return std::nullopt;
  if (!efb_targets_kept_off_.empty()) {
    return std::string(efb_local_network_row(box_width_ - BOX_LABEL_WIDTH - 7));
  }
  return efb_row_();
}

int PanelReport::row_width() const { return box_width_ - BOX_LABEL_WIDTH - 7; }

void PanelReport::show_connection_panel(std::string_view psx_status) {
  console_.clear();
  print_connection_box(console_, box_width_, psx_status, NOTIFICATION_CHANNEL_READY, efb_row_text());
  if (!local_network_note_) return;
  std::string note;
  for (const std::string& line : wrapped_lines(LOCAL_NETWORK_NOTE, box_width_)) note += line + "\n";
  console_.write(note);
}

void PanelReport::connecting() { show_connection_panel(connecting_status(host_, port_)); }

void PanelReport::waiting(const NetworkFailure& why) {
  local_network_note_ = local_network_note(why, platform_).has_value();
  show_connection_panel(waiting_row_text(host_, port_, why.cause, row_width()));
}

void PanelReport::connected() {
  local_network_note_ = false;
  const std::string plain = psx_connected_status(host_, port_);
  show_connection_panel(found_on_network_ ? first_that_fits(row_width(), {psx_found_connected_status(host_, port_), plain})
                                          : plain);
}

void PanelReport::searching(const SearchStep& step, std::size_t done) {
  if (step.kind != SearchStep::Kind::network) return show_connection_panel(searching_status(step, done));
  show_connection_panel(first_that_fits(
      row_width(), {searching_status(step, done),
                    "Looking: " + step.label + ", " + grouped_count(done) + " of " + grouped_count(step.addresses.size()),
                    "Looking: " + step.label}));
}

void PanelReport::nothing_found(const std::vector<SearchStep>&,
                                const std::optional<NetworkFailure>& kept_off) {
  local_network_note_ = kept_off && local_network_note(*kept_off, platform_).has_value();
  show_connection_panel(nothing_found_status());
}

void PanelReport::psx_address(std::string_view host, bool on_this_machine) {
  host_ = host;
  found_on_network_ = !on_this_machine;
}

void PanelReport::posted(const AircraftState& state, bool first_of_connection, bool redraw) {
  const auto lines = build_live_status(state);
  if (first_of_connection) console_.clear();
  print_live_box(console_, box_width_, host_, port_, lines[0], lines[1], lines[2],
                 std::string(POSTING_NOTIFICATIONS) + " " + utc_time_label(utc_clock_), redraw,
                 efb_row_text());
}

void PanelReport::lost(ConnectionLoss) { show_connection_panel(RECONNECTING); }

void PanelReport::efb_send_failed(std::string_view target, const NetworkFailure& why) {
  if (local_network_note(why, platform_)) efb_targets_kept_off_.emplace(target);
}

void PanelReport::efb_send_recovered(std::string_view target, const NetworkFailure& why) {
  if (!local_network_note(why, platform_)) return;
  if (const auto kept_off = efb_targets_kept_off_.find(target); kept_off != efb_targets_kept_off_.end()) {
    efb_targets_kept_off_.erase(kept_off);
  }
}

void PanelReport::efb_send_forgotten(std::string_view target, const NetworkFailure& why) {
  efb_send_recovered(target, why);
}

void PanelReport::stopped(bool after_live_panel) {
  if (after_live_panel) write_unless_output_gone(console_, "\n");
  write_unless_output_gone(console_, std::string(STOPPED) + "\n");
}

}  // namespace corvanel

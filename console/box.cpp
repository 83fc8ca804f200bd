#include "console/box.h"

#include <algorithm>

#include "common/settings.h"
#include "common/utf8.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

constexpr std::string_view DASH = "─";
constexpr std::string_view EDGE = "│";
constexpr std::string_view REDRAW_SEQUENCE = "\x1b[9A\r";
// With the EFB row the block is one line taller.
constexpr std::string_view REDRAW_SEQUENCE_WITH_EFB_ROW = "\x1b[10A\r";
constexpr std::string_view LIVE_TITLE = "Live Flight Data";
constexpr int FALLBACK_COLUMNS = 88;

// A positive whole number, optionally surrounded by blanks; 0 otherwise.
int positive_whole_number(const char* text) {
  if (text == nullptr) return 0;
  std::string_view view(text);
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  if (view.empty() || view.size() > 6) return 0;
  int value = 0;
  for (const char c : view) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string dashes(int count) {
  std::string run;
  for (int i = 0; i < count; ++i) run += DASH;
  return run;
}

// `text` cut to `width` code points, or filled with spaces on its right to that width.
std::string fit_to_width(std::string_view text, int width) {
  std::string field(first_code_points(text, static_cast<std::size_t>(width)));
  const auto length = static_cast<int>(code_point_count(field));
  field.append(static_cast<std::size_t>(std::max(0, width - length)), ' ');
  return field;
}

// `text` filled with spaces on its right to `width` code points, never cut.
std::string fill_to_width(std::string_view text, int width) {
  std::string field(text);
  const auto length = static_cast<int>(code_point_count(text));
  field.append(static_cast<std::size_t>(std::max(0, width - length)), ' ');
  return field;
}

std::string padded_part(std::string_view text) {
  return text.empty() ? std::string() : " " + std::string(text) + " ";
}

}  // namespace

int box_width_for_columns(int columns) {
  return std::clamp(columns - 2, MIN_BOX_WIDTH, MAX_BOX_WIDTH);
}

int terminal_columns_from(const char* columns_variable, const std::function<int()>& ask_terminal) {
  if (const int columns = positive_whole_number(columns_variable); columns > 0) return columns;
  if (const int columns = ask_terminal(); columns > 0) return columns;
  return FALLBACK_COLUMNS;
}

std::string box_top(int box_width, std::string_view title, std::string_view right_text) {
  const std::string left_part = padded_part(title);
  const std::string right_part = padded_part(right_text);
  const auto used = static_cast<int>(code_point_count(left_part) + code_point_count(right_part));
  return "┌" + left_part + dashes(std::max(0, box_width - 2 - used)) + right_part + "┐";
}

std::string box_column_bottom(int box_width) {
  return "└" + dashes(BOX_LABEL_WIDTH + 2) + "┴" + dashes(box_width - 15) + "┘";
}

std::string box_bottom(int box_width) { return "└" + dashes(box_width - 2) + "┘"; }

std::string box_row(int box_width, std::string_view label, std::string_view value) {
  return std::string(EDGE) + " " + fill_to_width(label, BOX_LABEL_WIDTH) + " " + std::string(EDGE) +
         " " + fit_to_width(value, box_width - BOX_LABEL_WIDTH - 7) + " " + std::string(EDGE);
}

std::string box_text_row(int box_width, std::string_view value) {
  return std::string(EDGE) + " " + fit_to_width(value, box_width - 4) + " " + std::string(EDGE);
}

std::string connection_box_text(int box_width, std::string_view psx_status,
                                std::string_view zedodor_status,
                                std::optional<std::string_view> efb_status) {
  std::string text = box_top(box_width, program_title(), AUTHOR) + "\n" +
                     box_row(box_width, "PSX", psx_status) + "\n" +
                     box_row(box_width, "ZedOdor", zedodor_status) + "\n";
  if (efb_status) text += box_row(box_width, "EFB", *efb_status) + "\n";
  return text + box_column_bottom(box_width) + "\n";
}

std::string live_box_text(int box_width, std::string_view host, int port,
                          std::string_view line_1, std::string_view line_2,
                          std::string_view line_3, std::string_view zedodor_status, bool redraw,
                          std::optional<std::string_view> efb_status) {
  std::string text;
  if (redraw) text = efb_status ? REDRAW_SEQUENCE_WITH_EFB_ROW : REDRAW_SEQUENCE;
  text += connection_box_text(box_width, psx_connected_status(host, port), zedodor_status, efb_status);
  text += box_top(box_width, LIVE_TITLE, "") + "\n";
  for (const std::string_view line : {line_1, line_2, line_3}) {
    text += box_text_row(box_width, line) + "\n";
  }
  text += box_bottom(box_width) + "\n";
  return text;
}

}  // namespace corvanel

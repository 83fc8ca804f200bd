#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

constexpr int BOX_LABEL_WIDTH = 10;
constexpr int MIN_BOX_WIDTH = 60;
constexpr int MAX_BOX_WIDTH = 88;

// The panel width for a terminal of `columns` columns: columns - 2, kept within 60..88.
int box_width_for_columns(int columns);

// The terminal's column count: `columns_variable` (the value of COLUMNS; null when unset) when it
// holds a positive whole number, blanks around it allowed; else what `ask_terminal` returns when
// that is positive; else 88. `ask_terminal` is called only when COLUMNS does not count.
int terminal_columns_from(const char* columns_variable, const std::function<int()>& ask_terminal);

// Every builder returns one panel line of `box_width` characters (code points), without a line
// end, unless a text passed in is too long as stated.

// "┌", " title " (when not empty), dashes, " right_text " (when not empty), "┐". The texts are
// never cut: when they leave no room there are no dashes and the line is longer.
std::string box_top(int box_width, std::string_view title, std::string_view right_text);

// "└", 12 dashes, "┴", box_width - 15 dashes, "┘".
std::string box_column_bottom(int box_width);

// "└", box_width - 2 dashes, "┘".
std::string box_bottom(int box_width);

// "│ ", the label filled to 10 characters (never cut, a longer one lengthens the row), " │ ", the
// value cut or filled to box_width - 17 characters, " │".
std::string box_row(int box_width, std::string_view label, std::string_view value);

// "│ ", the value cut or filled to box_width - 4 characters, " │".
std::string box_text_row(int box_width, std::string_view value);

// The connection panel: four lines, each ended by a line feed; five with a row labelled "EFB"
// under the ZedOdor row when `efb_status` is given (the EFB outputs are on).
std::string connection_box_text(int box_width, std::string_view psx_status,
                                std::string_view zedodor_status,
                                std::optional<std::string_view> efb_status = std::nullopt);

// The connection panel (with the connected status of host:port) and the live-data panel: nine
// lines, each ended by a line feed, preceded by ESC "[9A" CR when `redraw` is true. With
// `efb_status` the connection panel has its EFB row: ten lines, and ESC "[10A" CR.
std::string live_box_text(int box_width, std::string_view host, int port,
                          std::string_view line_1, std::string_view line_2,
                          std::string_view line_3, std::string_view zedodor_status, bool redraw,
                          std::optional<std::string_view> efb_status = std::nullopt);

}  // namespace corvanel

#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace corvanel {

// Where the panels go. The terminal implementation writes straight through to standard output,
// so output keeps its order also when standard output is a pipe or a file.
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;

  // Writes `text` completely. Throws std::system_error when standard output fails.
  virtual void write(std::string_view text) = 0;

  // Clears the console by running the shell command `clear` and waiting for it; its status is
  // not examined and a missing command changes nothing. Throws Interrupted on an interrupt
  // (SIGINT, SIGTERM, SIGHUP).
  virtual void clear() = 0;
};

// The console of the process: standard output and the system shell's `clear`.
std::unique_ptr<ConsoleOutput> make_terminal_console();

// The terminal's column count: COLUMNS when it holds a positive whole number, else the terminal
// on standard output, else 88.
int terminal_columns();

// Writes the connection panel (four lines) for the given row texts; with `efb_status` an EFB row
// follows the ZedOdor row (five lines).
void print_connection_box(ConsoleOutput& console, int box_width, std::string_view psx_status,
                          std::string_view zedodor_status,
                          std::optional<std::string_view> efb_status = std::nullopt);

// Writes the connection panel with the connected status of host:port and the live-data panel
// (nine lines), preceded by the redraw sequence ESC "[9A" CR when `redraw` is true.
void print_live_box(ConsoleOutput& console, int box_width, std::string_view host, int port,
                    std::string_view line_1, std::string_view line_2, std::string_view line_3,
                    std::string_view zedodor_status, bool redraw,
                    std::optional<std::string_view> efb_status = std::nullopt);

}  // namespace corvanel

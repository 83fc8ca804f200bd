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

  // Writes `text` completely, waiting for room as long as the reader needs. Throws Interrupted
  // when an interrupt (SIGINT, SIGTERM, SIGHUP) arrives before all is written; the rest is kept
  // and written first by the next write or write_before_exit, so that a panel cut short is
  // finished before anything follows it. Throws std::system_error when standard output fails.
  virtual void write(std::string_view text) = 0;

  // Writes what an interrupted write left, then `text`, as part of the leave-taking after an
  // interrupt: waits at most `seconds` for standard output to take it all, whatever interrupts
  // arrive, and drops what is not written by then; once a text has been dropped, every later one
  // is dropped at once, so that nothing shows after a gap. Throws std::system_error when standard
  // output fails. Unless overridden, it is write.
  virtual void write_before_exit(std::string_view text, double seconds) {
    static_cast<void>(seconds);
    write(text);
  }

  // Clears the console by running the shell command `clear` and waiting for it; its status is
  // not examined and a missing command changes nothing. Throws Interrupted on an interrupt
  // (SIGINT, SIGTERM, SIGHUP), once `clear` and every process it started have been killed.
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

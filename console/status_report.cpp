#include "console/status_report.h"

#include <system_error>

namespace corvanel {

void write_unless_output_gone(ConsoleOutput& console, std::string_view text) {
  try {
    console.write_before_exit(text, LEAVE_TAKING_WRITE_SECONDS);
  } catch (const std::system_error& failure) {
    if (failure.code() != std::errc::io_error && failure.code() != std::errc::broken_pipe) throw;
  }
}

}  // namespace corvanel

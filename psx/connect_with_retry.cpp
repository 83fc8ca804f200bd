#include "psx/connect_with_retry.h"

#include <system_error>

#include "common/settings.h"

namespace corvanel {
namespace {

constexpr std::string_view CLIENT_NAME_LINE = "clientName=Corvanel";
constexpr std::string_view DEMAND_LINES[] = {
    "demand=Qs483", "demand=Qi271", "demand=Qi219", "demand=Qs562",
};

}  // namespace

void initialise_psx_stream(PsxConnection& connection) {
  connection.send_line(CLIENT_NAME_LINE);
  send_psx_demands(connection);
}

void send_psx_demands(PsxConnection& connection) {
  for (const std::string_view line : DEMAND_LINES) connection.send_line(line);
}

std::unique_ptr<PsxConnection> connect_psx_with_retry(const ConnectionAttempts& attempts) {
  for (;;) {
    attempts.report.connecting();
    std::unique_ptr<PsxConnection> connection;
    NetworkFailure why;
    try {
      connection = attempts.connector.open(attempts.host, attempts.port);
      initialise_psx_stream(*connection);
      return connection;
    } catch (const NetworkError& failure) {
      // The abandoned connection, if any, is closed below and never used again.
      why = failure.failure();
    } catch (const std::system_error&) {
      // A system call of the attempt failed (no thread, no descriptor): no reason to tell.
    }
    connection.reset();
    attempts.report.waiting(why);
    attempts.pause(RETRY_INTERVAL_SECONDS);
  }
}

}  // namespace corvanel

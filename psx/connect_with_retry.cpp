#include "psx/connect_with_retry.h"

#include <system_error>

#include "app/settings.h"

namespace corvanel {
namespace {

constexpr std::string_view REGISTRATION_LINES[] = {
    "clientName=Corvanel", "demand=Qs483", "demand=Qi271", "demand=Qi219", "demand=Qs562",
};

void show_panel(const ConnectionAttempts& attempts, std::string_view prefix) {
  attempts.console.clear();
  print_connection_box(attempts.console, attempts.box_width,
                       std::string(prefix) + attempts.host + ":" + std::to_string(attempts.port),
                       NOTIFICATION_CHANNEL_READY);
}

}  // namespace

void initialise_psx_stream(PsxConnection& connection) {
  for (const std::string_view line : REGISTRATION_LINES) connection.send_line(line);
}

std::unique_ptr<PsxConnection> connect_psx_with_retry(const ConnectionAttempts& attempts) {
  for (;;) {
    show_panel(attempts, "Connecting to ");
    std::unique_ptr<PsxConnection> connection;
    try {
      connection = attempts.connector.open(attempts.host, attempts.port);
      initialise_psx_stream(*connection);
      return connection;
    } catch (const NetworkError&) {
      // The abandoned connection, if any, is closed below and never used again.
    } catch (const std::system_error&) {
    }
    connection.reset();
    show_panel(attempts, "Waiting for ");
    attempts.pause(RETRY_INTERVAL_SECONDS);
  }
}

}  // namespace corvanel

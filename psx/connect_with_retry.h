#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/console_output.h"
#include "psx/connection.h"

namespace corvanel {

// The ZedOdor row of every connection panel.
constexpr std::string_view NOTIFICATION_CHANNEL_READY = "Notification channel ready";

// Where and how connection attempts are made and shown.
struct ConnectionAttempts {
  PsxConnector& connector;
  ConsoleOutput& console;
  int box_width;
  const std::string& host;
  int port;
  // Sleeps the given seconds; throws Interrupted when interrupted.
  std::function<void(double)> pause;
};

// Sends "clientName=Corvanel" and the four "demand=" lines, each completely before the next.
// Throws NetworkError when a send fails or times out; lines sent before stay sent.
void initialise_psx_stream(PsxConnection& connection);

// Tries to connect and register until an attempt succeeds, showing the "Connecting to " panel
// before each attempt and the "Waiting for " panel and a 2.0 s pause after each failure; an
// abandoned connection is closed without "exit". Returns the registered connection. Network and
// system failures of an attempt (NetworkError, std::system_error) lead to the next attempt;
// Interrupted, console failures and every other failure go on to the caller unchanged.
std::unique_ptr<PsxConnection> connect_psx_with_retry(const ConnectionAttempts& attempts);

}  // namespace corvanel

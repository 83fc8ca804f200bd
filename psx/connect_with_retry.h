#pragma once

#include <functional>
#include <memory>
#include <string>

#include "console/status_report.h"
#include "psx/connection.h"

namespace corvanel {

// Where and how connection attempts are made and reported.
struct ConnectionAttempts {
  PsxConnector& connector;
  StatusReport& report;
  const std::string& host;
  int port;
  // Sleeps the given seconds; throws Interrupted when interrupted.
  std::function<void(double)> pause;
};

// Sends "clientName=Corvanel" and the four "demand=" lines, each completely before the next.
// Throws NetworkError when a send fails or times out; lines sent before stay sent.
void initialise_psx_stream(PsxConnection& connection);

// Sends the four "demand=" lines, each completely before the next: the registration of a
// connection that has already sent "clientName=Corvanel". Throws NetworkError like
// initialise_psx_stream.
void send_psx_demands(PsxConnection& connection);

// Tries to connect and register until an attempt succeeds, reporting `connecting` before each
// attempt and `waiting` (with NetworkError::failure, or FailureCause::other after a
// std::system_error) and a 2.0 s pause after each failure; an abandoned connection is closed
// without "exit". Returns the registered connection. Network and system failures of an attempt
// (NetworkError, std::system_error) lead to the next attempt; Interrupted, failures of the report
// and every other failure go on to the caller unchanged.
std::unique_ptr<PsxConnection> connect_psx_with_retry(const ConnectionAttempts& attempts);

}  // namespace corvanel

#include "console/status_text.h"

#include "common/printable_text.h"
#include "common/settings.h"

namespace corvanel {

std::string program_title() { return "Corvanel macOS v" + std::string(VERSION); }

std::string psx_connected_status(std::string_view host, int port) {
  return "Connected (" + endpoint_text(host, port) + ")";
}

std::string connecting_status(std::string_view host, int port) {
  return "Connecting to " + endpoint_text(host, port);
}

std::string waiting_status(std::string_view host, int port) {
  return "Waiting for " + endpoint_text(host, port);
}

}  // namespace corvanel

#include "console/status_text.h"

namespace corvanel {
std::string endpoint_text(std::string_view host, int port) {
  return std::string(host) + ":" + std::to_string(port);
}

std::string connecting_status(std::string_view host, int port) {
  return "Connecting to " + endpoint_text(host, port);
}

std::string waiting_status(std::string_view host, int port) {
  return "Waiting for " + endpoint_text(host, port);
}

}  // namespace corvanel

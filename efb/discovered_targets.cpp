#include "efb/discovered_targets.h"

#include <algorithm>

namespace corvanel {

DiscoveredTargets::Heard DiscoveredTargets::heard(const std::string& host, int port, const std::string& app,
                                                  double now) {
  for (DiscoveredTarget& target : targets_) {
    if (target.host != host) continue;
    target.last_heard_at = now;
    target.app = app;
    if (target.port == port) return Heard::refreshed;
    target.port = port;
    return Heard::moved;
  }
  if (targets_.size() >= capacity_) return Heard::refused;
  targets_.push_back({host, port, app, now});
  return Heard::added;
}

std::optional<int> DiscoveredTargets::port_of(const std::string& host) const {
  for (const DiscoveredTarget& target : targets_) {
    if (target.host == host) return target.port;
  }
  return std::nullopt;
}

std::vector<DiscoveredTarget> DiscoveredTargets::expire(double now, double timeout_seconds) {
  std::vector<DiscoveredTarget> expired;
  const auto silent = [&](const DiscoveredTarget& target) {
    return now - target.last_heard_at > timeout_seconds;
  };
  std::copy_if(targets_.begin(), targets_.end(), std::back_inserter(expired), silent);
  targets_.erase(std::remove_if(targets_.begin(), targets_.end(), silent), targets_.end());
  return expired;
}

}  // namespace corvanel

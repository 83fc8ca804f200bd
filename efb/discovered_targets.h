#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {

// An EFB app found by its announcement: where it was heard from, the port it asked for and the
// name it gave.
struct DiscoveredTarget {
  std::string host;  // the numeric source address of the announcement
  int port = 0;      // the announced GDL90 port
  std::string app;   // the announced name, as Announcement holds it; empty when none was given
  double last_heard_at = 0.0;  // monotonic seconds
};

// The apps heard announcing themselves, at most `capacity`, one per source address, in the order
// first heard. Time is passed in.
class DiscoveredTargets {
 public:
  explicit DiscoveredTargets(std::size_t capacity) : capacity_(capacity) {}

  enum class Heard {
    added,      // a new app: it is sent to from now on
    refreshed,  // a known app, same port
    moved,      // a known app that announced another port, which replaces the old one
    refused,    // a new app while `capacity` are known: ignored
  };

  // Records an announcement of `port` by the app named `app` from `host` at `now`; a known app
  // takes the name of its latest announcement.
  Heard heard(const std::string& host, int port, const std::string& app, double now);

  // Removes and returns, in order, the apps last heard more than `timeout_seconds` before `now`.
  std::vector<DiscoveredTarget> expire(double now, double timeout_seconds);

  const std::vector<DiscoveredTarget>& targets() const { return targets_; }

  // The port of the app known at `host`; nothing when none is.
  std::optional<int> port_of(const std::string& host) const;

 private:
  std::size_t capacity_;
  std::vector<DiscoveredTarget> targets_;
};

}  // namespace corvanel

#pragma once

#include <optional>
#include <vector>

#include "common/network_failure.h"

namespace corvanel {

// How long sends to a target must go out (or be refused by its device) without a lasting failure
// before that failure is over.
constexpr double EFB_SEND_RECOVERY_SECONDS = 10.0;
// How long sends to a target must go out without a refusal before nothing listening there is
// over: more than the gaps between refusals while nothing listens (a device answers about every
// datagram, at least the heartbeat's once a second, with ICMP "port unreachable", though some
// systems send no more than one a second).
constexpr double EFB_REFUSAL_RECOVERY_SECONDS = 5.0;

// What the sends to one EFB target have shown, and the changes worth telling, each once per
// episode rather than for every datagram. Two episodes are followed apart:
// - a lasting failure (no route, network down, not permitted): from its first send until sends
//   have gone out, or been refused by the device (which proves the way open), for
//   EFB_SEND_RECOVERY_SECONDS;
// - a refusal (the device says that nothing listens on the port): from the first until sends have
//   gone out without one for EFB_REFUSAL_RECOVERY_SECONDS; a lasting failure meanwhile shows
//   nothing about the port and starts that time again.
// Failures of other causes (a full buffer, ...) count for neither. Time is passed in.
class SendFailureWatch {
 public:
  // One change: `failure` began, or (`over`) ended.
  struct Change {
    NetworkFailure failure;
    bool over = false;
    bool operator==(const Change&) const = default;
  };

  // Records the outcome of one send at `now`: `failure` holds its cause and the kind of the
  // target's address when it failed, nothing when it went out. Returns the changes it makes (none
  // at most sends, never more than two).
  std::vector<Change> record(const std::optional<NetworkFailure>& failure, double now);

  // Whether any episode is under way: only then does a send that went out need `now`.
  bool watching() const { return lasting_ || refusal_; }

  // Whether nothing listens at the target's port, as its device last said.
  bool refused() const { return refusal_.has_value(); }

  // The failures of the episodes under way: none, one or both.
  std::vector<NetworkFailure> episodes() const;

 private:
  std::optional<NetworkFailure> lasting_;
  std::optional<double> lasting_clear_since_;
  std::optional<NetworkFailure> refusal_;
  std::optional<double> refusal_clear_since_;
};

}  // namespace corvanel

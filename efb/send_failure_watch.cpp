#include "efb/send_failure_watch.h"

namespace corvanel {
namespace {

bool lasting(FailureCause cause) {
  return cause == FailureCause::no_route || cause == FailureCause::network_down ||
         cause == FailureCause::not_permitted;
}

// Starts the clear time of an episode under way at `now`, and ends the episode once it has lasted
// `seconds`, adding the change to `changes`.
void count_clear(std::optional<NetworkFailure>& episode, std::optional<double>& clear_since, double now,
                 double seconds, std::vector<SendFailureWatch::Change>& changes) {
  if (!episode) return;
  if (!clear_since) clear_since = now;
  if (now - *clear_since < seconds) return;
  changes.push_back({*episode, true});
  episode.reset();
  clear_since.reset();
}

}  // namespace

std::vector<SendFailureWatch::Change> SendFailureWatch::record(const std::optional<NetworkFailure>& failure,
                                                               double now) {
  std::vector<Change> changes;
  if (failure && lasting(failure->cause)) {
    lasting_clear_since_.reset();
    refusal_clear_since_.reset();
    if (!lasting_) {
      lasting_ = failure;
      changes.push_back({*failure, false});
    }
  } else if (failure && failure->cause == FailureCause::refused) {
    refusal_clear_since_.reset();
    if (!refusal_) {
      refusal_ = failure;
      changes.push_back({*failure, false});
    }
    count_clear(lasting_, lasting_clear_since_, now, EFB_SEND_RECOVERY_SECONDS, changes);
  } else if (!failure) {
    count_clear(lasting_, lasting_clear_since_, now, EFB_SEND_RECOVERY_SECONDS, changes);
    count_clear(refusal_, refusal_clear_since_, now, EFB_REFUSAL_RECOVERY_SECONDS, changes);
  }
  return changes;
}

std::vector<NetworkFailure> SendFailureWatch::episodes() const {
  std::vector<NetworkFailure> failures;
  if (lasting_) failures.push_back(*lasting_);
  if (refusal_) failures.push_back(*refusal_);
  return failures;
}

}  // namespace corvanel

#include "common/clock.h"

#include <chrono>

namespace corvanel {

double read_monotonic_seconds() {
  using std::chrono::duration;
  return duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int64_t read_utc_epoch_seconds() {
  using std::chrono::seconds;
  using std::chrono::system_clock;
  return std::chrono::floor<seconds>(system_clock::now()).time_since_epoch().count();
}

}  // namespace corvanel

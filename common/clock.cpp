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

int utc_seconds_since_midnight(const UtcClock& clock) {
  constexpr std::int64_t SECONDS_PER_DAY = 86400;
  const std::int64_t remainder = clock() % SECONDS_PER_DAY;
  return static_cast<int>(remainder < 0 ? remainder + SECONDS_PER_DAY : remainder);
}

}  // namespace corvanel

#include "tools/text-trace/random_sessions.h"

#include <array>

namespace corvanel::text_trace {
namespace {

// splitmix64: the same numbers from the same seed everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // A whole number in [low, high].
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }
  bool chance(int one_in) { return next() % static_cast<std::uint64_t>(one_in) == 0; }

 private:
  std::uint64_t state_;
};

// `value` / 10^`decimals` as decimal text, from the integer alone.
std::string scaled(std::int64_t value, int decimals) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  if (decimals > 0) {
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
      digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  }
  return (negative ? "-" : "") + digits;
}

// π in nanoradians, and a nanoradian's worth of the units below.
constexpr std::int64_t PI_NANORAD = 3141592654;
constexpr std::int64_t HALF_PI_NANORAD = 1570796327;

// Gaps between lines in milliseconds, around the gates of the bridge: 0.05 s between motion
// samples, 0.5 s between posts, 0.2 s EFB frames, 3 s of dead reckoning.
constexpr std::array<std::int64_t, 14> GAPS_MS = {0, 1, 10, 49, 50, 51, 100, 199, 200, 250, 499, 500, 1000, 3100};

}  // namespace

std::vector<TimedLine> random_session(std::uint64_t seed, std::uint64_t index) {
  Random random(seed * 0x100000001b3ULL + index);
  // Where the aircraft is and how it moves each line, in nanoradians, feet/1000 and so on.
  std::int64_t latitude = random.between(-HALF_PI_NANORAD, HALF_PI_NANORAD);
  if (random.chance(10)) {  // within about a degree of a pole
    latitude = latitude < 0 ? -HALF_PI_NANORAD - latitude % 20000000 : HALF_PI_NANORAD - latitude % 20000000;
  }
  std::int64_t longitude = random.chance(8) ? PI_NANORAD - random.between(0, 2000000)
                                            : random.between(-PI_NANORAD, PI_NANORAD);
  const bool parked = random.chance(6);
  const std::int64_t step_latitude = parked ? 0 : random.between(-40000, 40000);
  const std::int64_t step_longitude = parked ? 0 : random.between(-40000, 40000);
  std::int64_t heading = random.between(-100000, 2 * PI_NANORAD);
  const std::int64_t turn = random.chance(3) ? 0 : random.between(-30000000, 30000000);
  std::int64_t altitude = random.between(-1000000, 45000000);
  const std::int64_t climb = random.between(-60000, 60000);
  const std::int64_t tas = parked ? 0 : random.between(0, 600000);

  std::vector<TimedLine> lines;
  std::int64_t time_ms = 0;
  const int count = static_cast<int>(random.between(8, 40));
  for (int i = 0; i < count; ++i) {
    time_ms += GAPS_MS[random.next() % GAPS_MS.size()];
    // Every number is drawn in a statement of its own: the operands of one expression may be
    // evaluated in any order, and each compiler picks its own.
    std::string text;
    switch (random.next() % 10) {
      case 0: {
        const std::int64_t ias = random.between(0, 4000);
        const std::int64_t wind_direction = random.between(0, 360);
        const std::int64_t wind_speed = random.between(0, 150);
        const std::int64_t variation = random.between(-300, 300);
        text = "Qs483=" + std::to_string(ias) + ";-56;-20;" + std::to_string(wind_direction) + ";" +
               std::to_string(wind_speed) + ";" + std::to_string(variation);
        break;
      }
      case 1: {
        const bool ground_speed = random.chance(2);
        const std::int64_t value = ground_speed ? random.between(0, 650) : random.between(-500, 400000);
        text = ground_speed ? "Qi271=" + std::to_string(value) : "Qi219=" + scaled(value, 1);
        break;
      }
      case 2: {
        const char* mode = random.chance(2) ? "b" : "s";
        const std::int64_t indicated = random.between(-1000, 450000);
        const std::int64_t pressure = random.between(-1000, 450000);
        text = std::string("Qs562=") + mode + scaled(indicated, 1) + ";" + scaled(pressure, 1);
        break;
      }
      case 3:
        text = "Qs118=" + std::to_string(random.between(0, 7777)) + ";1";
        break;
      case 4: {
        text = "Qs450=";
        for (int slot = 0; slot < 7; ++slot) {
          if (random.chance(3)) {
            text += "0;0;0;0;";
            continue;
          }
          const std::int64_t slot_latitude = latitude + random.between(-1000000, 1000000);
          const std::int64_t slot_longitude = longitude + random.between(-1000000, 1000000);
          const std::int64_t slot_altitude = random.between(0, 400000);
          const std::int64_t slot_track = random.between(0, 35999);
          text += scaled(slot_latitude, 9) + ";" + scaled(slot_longitude, 9) + ";" + std::to_string(slot_altitude) +
                  ";" + std::to_string(slot_track) + ";";
        }
        break;
      }
      case 5: {
        text = "Qs451=";
        for (int slot = 0; slot < 7; ++slot) {
          const std::int64_t vertical_speed = random.between(-6000, 6000);
          const std::int64_t ground_speed = random.between(0, 600);
          text += std::to_string(vertical_speed) + ";0;" + std::to_string(ground_speed) + ";";
        }
        break;
      }
      default: {
        latitude += step_latitude + random.between(-200, 200);
        longitude += step_longitude + random.between(-200, 200);
        if (longitude > PI_NANORAD) longitude -= 2 * PI_NANORAD;
        if (longitude < -PI_NANORAD) longitude += 2 * PI_NANORAD;
        heading += turn / 10;
        altitude += climb;
        const std::string pitch = std::to_string(random.between(-30000, 30000));
        const std::string bank = std::to_string(random.between(-60000, 60000));
        const std::int64_t speed = tas + random.between(0, 500);
        const bool placeholder_after = random.chance(20);
        const bool placeholders = random.chance(30);
        text = placeholders ? "Qs121=" + pitch + ";" + bank + ";###;" + std::to_string(altitude) + ";0;0;0"
                            : "Qs121=" + pitch + ";" + bank + ";" + scaled(heading, 9) + ";" +
                                  std::to_string(altitude) + ";" + std::to_string(speed) + ";" +
                                  scaled(latitude, 9) + ";" + scaled(longitude, 9) + ";" +
                                  (placeholder_after ? "###" : "0");
        break;
      }
    }
    lines.push_back({time_ms, text});
  }
  return lines;
}

}  // namespace corvanel::text_trace

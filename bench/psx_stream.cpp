#include "bench/psx_stream.h"

#include <cstdint>

namespace corvanel {
namespace {

// A fixed pseudo-random sequence, so that every run measures the same stream.
class Sequence {
 public:
  std::uint32_t next(std::uint32_t bound) {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33) % bound;
  }

 private:
  std::uint64_t state_ = 0x9E3779B97F4A7C15u;
};

}  // namespace

std::string make_psx_stream(std::size_t bytes) {
  Sequence sequence;
  std::string stream;
  std::string line;
  while (stream.size() < bytes) {
    const std::uint32_t kind = sequence.next(100);
    line.clear();
    if (kind < 40) {
      line =
          "Qi" + std::to_string(sequence.next(400)) + "=" + std::to_string(sequence.next(100000));
    } else if (kind < 70) {
      line = "Qs" + std::to_string(sequence.next(600)) + "=";
      const std::uint32_t fields = 1 + sequence.next(12);
      for (std::uint32_t i = 0; i < fields; ++i) {
        line += (i == 0 ? "" : ";");
        line += sequence.next(5) == 0
                    ? std::string("#####")
                    : std::to_string(static_cast<int>(sequence.next(200000)) - 100000);
      }
    } else if (kind < 85) {
      line = "Qh" + std::to_string(sequence.next(450)) + "=" + std::to_string(sequence.next(2));
    } else if (kind < 90) {
      line = "Qs" + std::to_string(sequence.next(600)) + "=";
      line.append(20 + sequence.next(160), static_cast<char>('A' + sequence.next(26)));
    } else if (kind < 95) {
      line = "Qs121=" + std::to_string(5000 + sequence.next(100)) + ";-12000;-1.5707963267948966;" +
             std::to_string(35000000 + sequence.next(1000)) + ";480000;0.8726646259971648;" +
             "0.13962634015954636;0";
    } else if (kind < 98) {
      line = "Qs483=" + std::to_string(1400 + sequence.next(20)) + ";15;-2;270;25;-35;0;0";
    } else {
      line = "Qi271=" + std::to_string(450 + sequence.next(10));
    }
    stream += line;
    stream += "\r\n";
  }
  return stream;
}

}  // namespace corvanel

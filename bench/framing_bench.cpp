// Framing and decoding of a received PSX stream, against a plain memchr line split of the same
// bytes for scale.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "flight/aircraft_state.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"

namespace corvanel {
namespace {

constexpr std::size_t BLOCK_BYTES = 8192;
constexpr std::size_t STREAM_BYTES = 8 * 1024 * 1024;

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

// A stream shaped like PSX's: mostly variables the bridge ignores (integers, short and long
// texts, hex-like bit fields), with the decoded position, air-data and ground-speed lines mixed
// in, every line ended by CR LF.
std::string make_psx_stream() {
  Sequence sequence;
  std::string stream;
  std::string line;
  while (stream.size() < STREAM_BYTES) {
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

const std::string& psx_stream() {
  static const std::string stream = make_psx_stream();
  return stream;
}

void report(benchmark::State& state, std::size_t lines_per_pass) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * psx_stream().size()));
  state.counters["lines"] = benchmark::Counter(
      static_cast<double>(state.iterations() * lines_per_pass), benchmark::Counter::kIsRate);
}

// What the main loop does with each received block: frame it and decode every line.
void BM_FramingAndDecoding(benchmark::State& state) {
  const std::string_view stream = psx_stream();
  double now_seconds = 0.0;
  const MonotonicClock clock = [&] { return now_seconds += 0.001; };
  std::size_t lines = 0;
  for (auto _ : state) {
    LineFramer framer;
    AircraftState aircraft;
    lines = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += BLOCK_BYTES) {
      framer.append_block(stream.substr(offset, BLOCK_BYTES));
      while (const std::optional<std::string_view> line = framer.next_line()) {
        apply_psx_packet(aircraft, *line, clock);
        ++lines;
      }
    }
    benchmark::DoNotOptimize(aircraft);
  }
  report(state, lines);
}
BENCHMARK(BM_FramingAndDecoding)->Unit(benchmark::kMillisecond);

// Framing alone: UTF-8 decoding of each block and cutting of lines.
void BM_FramingOnly(benchmark::State& state) {
  const std::string_view stream = psx_stream();
  std::size_t lines = 0;
  for (auto _ : state) {
    LineFramer framer;
    lines = 0;
    for (std::size_t offset = 0; offset < stream.size(); offset += BLOCK_BYTES) {
      framer.append_block(stream.substr(offset, BLOCK_BYTES));
      while (const std::optional<std::string_view> line = framer.next_line()) {
        benchmark::DoNotOptimize(line->data());
        ++lines;
      }
    }
  }
  report(state, lines);
}
BENCHMARK(BM_FramingOnly)->Unit(benchmark::kMillisecond);

// The floor: memchr over the whole buffer, no decoding, no copying, no carriage-return removal.
void BM_MemchrLineSplit(benchmark::State& state) {
  const std::string_view stream = psx_stream();
  std::size_t lines = 0;
  for (auto _ : state) {
    lines = 0;
    const char* start = stream.data();
    const char* const end = stream.data() + stream.size();
    while (const void* line_feed =
               std::memchr(start, '\n', static_cast<std::size_t>(end - start))) {
      benchmark::DoNotOptimize(start);
      start = static_cast<const char*>(line_feed) + 1;
      ++lines;
    }
  }
  report(state, lines);
}
BENCHMARK(BM_MemchrLineSplit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvanel

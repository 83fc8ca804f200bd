// Framing and decoding of a received PSX stream, against a plain memchr line split of the same
// bytes for scale.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "bench/psx_stream.h"
#include "common/clock.h"
#include "flight/aircraft_state.h"
#include "psx/line_framer.h"
#include "psx/packet_decoder.h"

namespace corvanel {
namespace {

constexpr std::size_t BLOCK_BYTES = 8192;
constexpr std::size_t STREAM_BYTES = 8 * 1024 * 1024;

const std::string& psx_stream() {
  static const std::string stream = make_psx_stream(STREAM_BYTES);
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

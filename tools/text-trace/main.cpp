// text-trace: what the program writes of PSX sessions, as records that two builds of it (x86_64
// and arm64) can compare byte for byte (see text_trace.h).
//
//   text-trace --random SEED COUNT   the sessions 0 to COUNT - 1 of the random series SEED
//   text-trace --recording FILE      the recording FILE (psx-record's format) as one session
//
// Each session begins with the record "N <session>"; the records go to standard output.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/psx-record/recording.h"
#include "tools/text-trace/random_sessions.h"
#include "tools/text-trace/text_trace.h"

namespace {

constexpr const char* USAGE = "usage: text-trace --random SEED COUNT | --recording FILE\n";

void write(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int trace_random(std::uint64_t seed, std::uint64_t count) {
  using namespace corvanel::text_trace;
  for (std::uint64_t index = 0; index < count; ++index) {
    TextTrace trace;
    std::string out = record('N', std::to_string(index));
    for (const TimedLine& line : random_session(seed, index)) {
      trace.apply(line.text, static_cast<double>(line.time_ms) / 1000.0, out);
    }
    write(out);
  }
  return 0;
}

int trace_recording(const char* path) {
  using namespace corvanel;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  if (!file) {
    std::cerr << "text-trace: cannot read " << path << "\n";
    return 1;
  }
  const psx_record::ParsedRecording recording = psx_record::parse_recording(text.str());
  if (!recording.error.empty()) {
    std::cerr << "text-trace: " << path << ": " << recording.error << "\n";
    return 1;
  }
  text_trace::TextTrace trace;
  std::string out = text_trace::record('N', path);
  for (const psx_record::RecordedLine& line : recording.lines) {
    trace.apply(line.text, static_cast<double>(line.time_ms) / 1000.0, out);
    if (out.size() > (1 << 20)) {
      write(out);
      out.clear();
    }
  }
  write(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "--random" && argc == 4) return trace_random(std::stoull(argv[2]), std::stoull(argv[3]));
  if (mode == "--recording" && argc == 3) return trace_recording(argv[2]);
  std::cerr << USAGE;
  return 2;
}

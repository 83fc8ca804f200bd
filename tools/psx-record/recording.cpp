#include "tools/psx-record/recording.h"

namespace corvanel::psx_record {

namespace {

constexpr std::size_t MAX_TIME_DIGITS = 15;

}  // namespace

std::string recording_header(std::string_view endpoint, std::string_view started_utc) {
  std::string text = comment_line("psx-record: lines received from PSX at " + std::string(endpoint) + ", from " +
                                  std::string(started_utc));
  text += comment_line("Each line: arrival time in milliseconds since the connection was made, a space, then the");
  text += comment_line("line as received without its line ending. Lines starting with # are comments.");
  return text;
}

std::string recorded_line(std::int64_t time_ms, std::string_view text) {
  std::string line = std::to_string(time_ms);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

std::string comment_line(std::string_view text) { return "# " + std::string(text) + "\n"; }

ParsedRecording parse_recording(std::string_view text) {
  ParsedRecording result;
  std::size_t file_line = 0;
  std::int64_t previous_ms = 0;
  while (!text.empty()) {
    ++file_line;
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed == std::string_view::npos ? text.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t digits = 0;
    std::int64_t time_ms = 0;
    while (digits < line.size() && digits <= MAX_TIME_DIGITS && line[digits] >= '0' && line[digits] <= '9') {
      time_ms = time_ms * 10 + (line[digits] - '0');
      ++digits;
    }
    if (digits == 0 || digits > MAX_TIME_DIGITS || (digits < line.size() && line[digits] != ' ')) {
      result.error = "line " + std::to_string(file_line) + ": not a time in milliseconds, a space and a line";
      return result;
    }
    if (time_ms < previous_ms) {
      result.error = "line " + std::to_string(file_line) + ": the time goes back";
      return result;
    }
    previous_ms = time_ms;
    const std::string_view received = digits < line.size() ? line.substr(digits + 1) : std::string_view{};
    result.lines.push_back(RecordedLine{time_ms, std::string(received), file_line});
  }
  return result;
}

}  // namespace corvanel::psx_record

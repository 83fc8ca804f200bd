#pragma once

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_record {

// The text format of a recording of a PSX session, written by psx-record and read by psx-sim
// --replay. One line of the file per line received from PSX: the arrival time in whole
// milliseconds since the connection was made, one space, then the received line exactly as it
// came, without its line ending (LF and any CR before it). Lines of the file that begin with "#"
// are comments; empty lines are skipped. Times never decrease. A person can read the file, cut
// lines out of it or add comments, and it stays a recording.

// One received line of a recording.
struct RecordedLine {
  std::int64_t time_ms;    // arrival, milliseconds since the connection was made
  std::string text;        // the line as received, without its line ending
  std::size_t file_line;   // where it stands in the file, counting from 1
};

// The comment lines a recording begins with: what it is, from where and when (`endpoint` such as
// "127.0.0.1:10747", `started_utc` such as "2024-09-17T13:25:00Z"), and how to read it. Each ends
// in "\n".
std::string recording_header(std::string_view endpoint, std::string_view started_utc);

// One line of the file for `text` received at `time_ms` (not negative), ending in "\n".
std::string recorded_line(std::int64_t time_ms, std::string_view text);

// A comment line: "# " and `text` (which must hold no line feed), ending in "\n".
std::string comment_line(std::string_view text);

// The lines of a recording, or what is wrong with it.
struct ParsedRecording {
  std::vector<RecordedLine> lines;
  std::string error;  // empty when the text is a recording; else names the file line at fault
};

// Reads the text of a recording. A CR at the end of a file line (left by an editor) is removed;
// a time without a space after it is a received empty line. A line that does not begin with up
// to 15 decimal digits followed by a space or its end, or a time below the one before it, is an
// error.
ParsedRecording parse_recording(std::string_view text);

}  // namespace corvanel::psx_record

#include "tools/psx-record/recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel::psx_record {
namespace {

TEST(RecordingTest, WhatIsWrittenReadsBack) {
  const std::vector<std::string> received = {"id=3", "", "Qs121=1;2;3", "metar=EHAM 24015KT", " leading space",
                                             "inner\rreturn", std::string("\xff\xfe bytes", 8)};
  std::string text = recording_header("127.0.0.1:10747", "2024-09-17T13:25:00Z");
  std::int64_t time_ms = 0;
  for (const std::string& line : received) {
    text += recorded_line(time_ms, line);
    time_ms += 7;
  }
  text += comment_line("stopped by the user");
  const ParsedRecording parsed = parse_recording(text);
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.lines.size(), received.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(parsed.lines[i].text, received[i]) << i;
    EXPECT_EQ(parsed.lines[i].time_ms, static_cast<std::int64_t>(7 * i)) << i;
    EXPECT_EQ(parsed.lines[i].file_line, i + 4) << i;  // after the three header comments
  }
}

TEST(RecordingTest, ToleratesWhatAnEditorLeaves) {
  const ParsedRecording parsed = parse_recording("# cut here\r\n\n12 Qs118=4721\r\n15\n15 load1");
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.lines.size(), 3u);
  EXPECT_EQ(parsed.lines[0].text, "Qs118=4721");
  EXPECT_EQ(parsed.lines[0].file_line, 3u);
  EXPECT_EQ(parsed.lines[1].text, "");  // a time alone: an empty received line
  EXPECT_EQ(parsed.lines[2].text, "load1");
  EXPECT_EQ(parse_recording("").lines.size(), 0u);
}

TEST(RecordingTest, RejectsWhatIsNoRecording) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"Qs121=1;2", "line 1: not a time"}, Case{"1 a\n-5 b", "line 2: not a time"},
                        Case{"12x load1", "line 1: not a time"}, Case{"1234567890123456 a", "line 1: not a time"},
                        Case{"5 a\n# c\n4 b", "line 3: the time goes back"}, Case{" 5 a", "line 1: not a time"}}) {
    const ParsedRecording parsed = parse_recording(c.text);
    EXPECT_TRUE(parsed.error.starts_with(c.error)) << c.text << ": " << parsed.error;
  }
}

}  // namespace
}  // namespace corvanel::psx_record

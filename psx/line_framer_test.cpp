#include "psx/line_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace corvanel {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Appends each block in turn and takes every complete line after it; the result holds the lines
// handed on after each block.
std::vector<std::vector<std::string>> frame(LineFramer& framer,
                                            const std::vector<std::string>& blocks) {
  std::vector<std::vector<std::string>> lines_per_block;
  for (const std::string& block : blocks) {
    framer.append_block(block);
    std::vector<std::string>& lines = lines_per_block.emplace_back();
    while (const std::optional<std::string_view> line = framer.next_line()) {
      lines.emplace_back(*line);
    }
  }
  return lines_per_block;
}

TEST(LineFramerTest, CutsLinesAtLineFeeds) {
  using Lines = std::vector<std::vector<std::string>>;
  const std::string e_acute_split = "a" + std::string(REPLACEMENT) + std::string(REPLACEMENT);
  struct Case {
    std::vector<std::string> blocks;
    Lines lines_per_block;
    std::string pending;
  };
  const Case cases[] = {
      {{"Qs121=1\n"}, {{"Qs121=1"}}, ""},
      {{"Qs1", "21=1\nQi2"}, {{}, {"Qs121=1"}}, "Qi2"},  // a line split between two blocks
      {{"a\nb\nc\n"}, {{"a", "b", "c"}}, ""},
      {{"a\r\n"}, {{"a"}}, ""},
      {{"a\r\r\n"}, {{"a"}}, ""},
      {{"a\r", "\n"}, {{}, {"a"}}, ""},
      {{"a\rb \r\n"}, {{"a\rb "}}, ""},  // only carriage returns at the end go
      {{"\r\n\n \t\n"}, {{"", "", " \t"}}, ""},
      {{"abc", "def"}, {{}, {}}, "abcdef"},
      {{"a\nbc"}, {{"a"}}, "bc"},
      {{"\xC3\xA9\n"}, {{"\xC3\xA9"}}, ""},
      {{"a\xC3", "\xA9\n"}, {{}, {e_acute_split}}, ""},  // each block decoded by itself
      {{"\xFF\n\xE2\x82"}, {{std::string(REPLACEMENT)}}, std::string(REPLACEMENT)},
  };
  for (const Case& c : cases) {
    LineFramer framer;
    EXPECT_EQ(frame(framer, c.blocks), c.lines_per_block) << c.blocks.front();
    EXPECT_EQ(framer.pending_text(), c.pending) << c.blocks.front();
  }
}

TEST(LineFramerTest, LinesOfOneBlockStayValidUntilTheNextBlock) {
  LineFramer framer;
  std::string block;
  for (int i = 0; i < 5000; ++i) {
    block += "Qi" + std::to_string(i) + "=" + std::to_string(i * 7) + "\r\n";
  }
  for (int round = 0; round < 3; ++round) {
    framer.append_block(block);
    std::vector<std::string_view> lines;
    while (const std::optional<std::string_view> line = framer.next_line()) {
      lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 5000u);
    for (int i = 0; i < 5000; ++i) {
      ASSERT_EQ(lines[i], "Qi" + std::to_string(i) + "=" + std::to_string(i * 7));
    }
  }
}

TEST(LineFramerTest, DropsPendingTextBeyondTheBoundUpToTheNextLineFeed) {
  constexpr std::size_t MAX = LineFramer::MAX_PENDING_BYTES;
  LineFramer framer;
  const std::string block(8192, 'x');
  for (std::size_t fed = 0; fed < MAX; fed += block.size()) {
    EXPECT_EQ(frame(framer, {block}), std::vector<std::vector<std::string>>{{}});
  }
  EXPECT_EQ(framer.pending_text().size(), MAX);  // at the bound: still kept

  EXPECT_EQ(frame(framer, {"x"}), std::vector<std::vector<std::string>>{{}});
  EXPECT_EQ(framer.pending_text(), "");  // beyond it: dropped
  EXPECT_EQ(frame(framer, {block, "rest of the long line\nQs118=7700\nQs1"}),
            (std::vector<std::vector<std::string>>{{}, {"Qs118=7700"}}));
  EXPECT_EQ(framer.pending_text(), "Qs1");
}

TEST(LineFramerTest, HandsOnLinesUpToTheBoundAndNoLonger) {
  // The bound counts the text before the line feed, trailing carriage returns included.
  constexpr std::size_t MAX = LineFramer::MAX_PENDING_BYTES;
  const std::string longest(MAX, 'x');
  const std::string shorter(MAX - 1, 'x');
  LineFramer framer;
  framer.append_block(longest + "\n" + shorter + "\r\n" + longest + "\r\na\n");
  std::vector<std::size_t> sizes;
  while (const std::optional<std::string_view> line = framer.next_line()) {
    sizes.push_back(line->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{MAX, MAX - 1, 1}));
}

}  // namespace
}  // namespace corvanel

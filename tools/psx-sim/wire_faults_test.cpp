#include "tools/psx-sim/wire_faults.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace corvanel::psx_sim {
namespace {

TEST(WithPlaceholderTest, HidesTheDigitsOfOneField) {
  struct Case {
    const char* line;
    std::size_t field;
    const char* expected;
  };
  for (const Case& c : {
           Case{"Qs483=1405;15;-2;270;25;-35", 0, "Qs483=####;15;-2;270;25;-35"},
           Case{"Qs483=1405;15;-2;270;25;-35", 2, "Qs483=1405;15;-#;270;25;-35"},
           Case{"Qs483=1405;15;-2;270;25;-35", 6, "Qs483=####;15;-2;270;25;-35"},
           Case{"Qs562=b35010;35000", 0, "Qs562=b#####;35000"},
           Case{"Qs562=b35010;35000", 1, "Qs562=b35010;#####"},
           Case{"Qs121=-1.57;2", 0, "Qs121=-#.##;2"},
           Case{"Qs118=4721", 3, "Qs118=####"},
           Case{"Qi271=452", 0, "Qi271=###"},
           Case{"no equals sign 123", 0, "no equals sign 123"},
       }) {
    EXPECT_EQ(with_placeholder(c.line, c.field), c.expected) << c.line << " field " << c.field;
  }
}

// What the bridge would take from a line, judged independently of the bridge: a garbage line must
// never carry a usable value of a variable it reads.
bool is_number_text(const std::string& text) {
  static const std::regex number(R"(\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*)");
  return std::regex_match(text, number);
}

std::vector<std::string> fields_of(const std::string& value) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(';', start);
    fields.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

bool carries_a_value(const std::string& raw) {
  const std::size_t first = raw.find_first_not_of(" \t\r\n\v\f");
  const std::string line = first == std::string::npos ? "" : raw.substr(first);
  const std::string value = line.size() > 6 ? line.substr(6) : "";
  const std::vector<std::string> fields = fields_of(value);
  if (line.starts_with("Qs121=")) {
    if (fields.size() < 7) return false;
    for (std::size_t i = 0; i < 7; ++i) {
      if (!is_number_text(fields[i])) return false;
    }
    return true;
  }
  if (line.starts_with("Qs483=")) {
    for (const std::size_t i : {0u, 3u, 4u, 5u}) {
      if (i < fields.size() && is_number_text(fields[i])) return true;
    }
    return false;
  }
  if (line.starts_with("Qi271=") || line.starts_with("Qi219=")) return is_number_text(value);
  if (line.starts_with("Qs562=")) return !value.empty() && (value[0] == 'b' || value[0] == 's');
  if (line.starts_with("Qs118=")) {
    int digits = 0;
    for (const char c : value) digits += (c >= '0' && c <= '9') ? 1 : 0;
    return digits >= 4;
  }
  return false;
}

TEST(GarbageLineTest, NeverCarriesAUsableValue) {
  ASSERT_GT(garbage_line_count(), 5u);
  for (std::size_t i = 0; i < garbage_line_count(); ++i) {
    const std::string line(garbage_line(i));
    EXPECT_FALSE(carries_a_value(line)) << "garbage line " << i << ": " << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << i;
  }
  EXPECT_EQ(garbage_line(garbage_line_count() + 1), garbage_line(1));
  // The judge itself accepts real lines.
  EXPECT_TRUE(carries_a_value("Qs121=5000;-12000;-1.57;35000000;480000;0.87;0.14"));
  EXPECT_TRUE(carries_a_value("Qs483=####;15;-2;270"));
  EXPECT_TRUE(carries_a_value("Qs118=A12B34"));
}

TEST(CutLinesTest, CutsEveryLineOnceInsideIt) {
  for (const std::string text : {"Qs121=1;2;3\nQs118=4721\n", "Qs121=1;2;3\r\nQs118=4721\r\n", "\nA\nBC\n\n",
                                 "Qi271=452\n"}) {
    std::size_t cuttable_lines = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        cuttable_lines += i > line_start ? 1 : 0;
        line_start = i + 1;
      }
    }
    for (unsigned seed = 1; seed <= 50; ++seed) {
      std::minstd_rand random(seed);
      const std::vector<std::string> pieces = cut_lines(text, random);
      ASSERT_EQ(pieces.size(), cuttable_lines + 1) << text;
      std::string joined;
      for (const std::string& piece : pieces) {
        ASSERT_FALSE(piece.empty());
        joined += piece;
        // A cut never falls at the start of a line.
        if (joined.size() < text.size()) {
          ASSERT_NE(text[joined.size() - 1], '\n') << seed;
        }
      }
      ASSERT_EQ(joined, text);
    }
  }
  std::minstd_rand random(1);
  EXPECT_TRUE(cut_lines("", random).empty());
}

TEST(CutLinesTest, SometimesCutsBetweenCarriageReturnAndLineFeed) {
  bool between = false;
  for (unsigned seed = 1; seed <= 200 && !between; ++seed) {
    std::minstd_rand random(seed);
    between = cut_lines("Qi271=452\r\n", random).front() == "Qi271=452\r";
  }
  EXPECT_TRUE(between);
}

}  // namespace
}  // namespace corvanel::psx_sim

#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvanel {
namespace {

// Expected texts below write U+FFFD as '~'.
std::string with_replacements(std::string_view pattern) {
  std::string out;
  for (const char c : pattern) {
    if (c == '~') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

std::string encode(char32_t code_point) {
  std::string out;
  append_utf8(out, code_point);
  return out;
}

TEST(Utf8Test, OneReplacementPerMaximalIllFormedSubpart) {
  struct Case {
    std::string_view bytes;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Qs121=1;2", "Qs121=1;2"},
      {"\x80", "~"},
      {"\xBF", "~"},
      {"\xFE\xFF", "~~"},
      {"\xC0\xAF", "~~"},                 // non-shortest form of '/'
      {"\xC1\xBF", "~~"},
      {"\xE0\x80", "~~"},                 // E0 needs A0..BF next
      {"\xE0\x9F\xBF", "~~~"},
      {"\xED\xA0\x80", "~~~"},            // surrogate D800
      {"\xF0\x8F\xBF\xBF", "~~~~"},       // F0 needs 90..BF next
      {"\xF4\x90", "~~"},                 // beyond U+10FFFF
      {"\xF4\x90\x80\x80", "~~~~"},
      {"\xF5\x80\x80\x80", "~~~~"},
      {"\xF0\x9F\x98", "~"},              // truncated four-byte sequence
      {"\xF0\x9F\x98" "A", "~A"},
      {"a\xC3", "a~"},
      {"\xC3" "a", "~a"},
      {"\xE2\x82" "\xE2\x82\xAC", "~\xE2\x82\xAC"},
      // The Unicode Standard's examples for U+FFFD substitution of maximal subparts.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a~~~b~c~~d"},
      {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", "~~~~~~~~A"},
      {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", "~~~~~~~~A"},
      {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", "~~~~~A~~B"},
      {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", "~~~~A"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), with_replacements(c.expected))
        << "input of " << c.bytes.size() << " bytes, expected " << c.expected;
    EXPECT_EQ(is_well_formed_utf8(c.bytes), c.expected.find('~') == std::string_view::npos) << c.expected;
  }
}

TEST(Utf8Test, EveryScalarValueRoundTripsAndSurrogatesAreReplaced) {
  for (char32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    const std::string bytes = encode(code_point);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    ASSERT_EQ(decode_utf8_lossy(bytes), surrogate ? with_replacements("~~~") : bytes)
        << "U+" << std::hex << static_cast<unsigned long>(code_point);
    ASSERT_EQ(is_well_formed_utf8(bytes), !surrogate) << "U+" << std::hex << static_cast<unsigned long>(code_point);
    ASSERT_EQ(well_formed_sequence_length(bytes, 0), surrogate ? 0 : bytes.size())
        << "U+" << std::hex << static_cast<unsigned long>(code_point);
  }
}

TEST(Utf8Test, TheWellFormedSequenceAtAPlaceOrNone) {
  struct Case {
    std::string_view bytes;
    std::size_t at;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 0, 1},
      {"\xC3\xA9", 0, 2},
      {"a\xE2\x82\xAC", 1, 3},
      {"\xF0\x9F\x98\x80", 0, 4},
      {"\xF0\x9F\x98\x80", 1, 0},     // a continuation byte begins nothing
      {"\xC0\xAF", 0, 0},             // non-shortest form
      {"\xED\xA0\x80", 0, 0},         // surrogate
      {"\xF4\x90\x80\x80", 0, 0},     // beyond U+10FFFF
      {"\xF0\x9F\x98", 0, 0},         // cut short by the end
      {"\xE2\x82" "A", 0, 0},          // cut short by another character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(well_formed_sequence_length(c.bytes, c.at), c.length) << c.bytes.size() << " bytes, at " << c.at;
  }
}

TEST(Utf8Test, IllFormedByteAnywhereInAsciiRunIsReplacedInPlace) {
  for (std::size_t position = 0; position < 20; ++position) {
    std::string bytes(20, 'a');
    bytes[position] = '\x80';
    std::string expected(20, 'a');
    expected.replace(position, 1, "\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_lossy(bytes), expected) << position;
  }
}

TEST(Utf8Test, AppendKeepsWhatIsThere) {
  std::string out = "Qs";
  append_utf8_lossy(out, "121\xC3");
  EXPECT_EQ(out, with_replacements("Qs121~"));
}

TEST(Utf8Test, CountsAndCutsCodePoints) {
  const std::string_view text = "\xE2\x94\x82 12\xC2\xB0 \xF0\x9F\x98\x80";  // "│ 12° 😀"
  EXPECT_EQ(code_point_count(""), 0u);
  EXPECT_EQ(code_point_count(text), 7u);
  EXPECT_EQ(first_code_points(text, 0), "");
  EXPECT_EQ(first_code_points(text, 1), "\xE2\x94\x82");
  EXPECT_EQ(first_code_points(text, 5), "\xE2\x94\x82 12\xC2\xB0");
  EXPECT_EQ(first_code_points(text, 7), text);
  EXPECT_EQ(first_code_points(text, 100), text);
}

}  // namespace
}  // namespace corvanel

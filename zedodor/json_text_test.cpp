#include "zedodor/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace corvanel {
namespace {

std::string text_of(JsonValue value) { return compact_json_text(JsonObject{{{"k", std::move(value)}}}); }

TEST(JsonText, EscapesTexts) {
  const std::pair<std::string, const char*> cases[] = {
      {"", R"("")"},
      {"plain ~ text", R"("plain ~ text")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\x01\x1f\x7f", R"("\u0001\u001f\u007f")"},
      {"\xc3\xa9", R"("\u00e9")"},                       // U+00E9
      {"\xe2\x82\xac", R"("\u20ac")"},                   // U+20AC
      {"\xef\xbf\xbf", R"("\uffff")"},                   // U+FFFF
      {"\xf0\x9f\x98\x80", R"("\ud83d\ude00")"},         // U+1F600, a surrogate pair
      {"\xf4\x8f\xbf\xbf", R"("\udbff\udfff")"},         // U+10FFFF
      {"\xff", R"("\ufffd")"},                           // never a UTF-8 byte
      {"\xe2\x82", R"("\ufffd")"},                       // cut short: one replacement
      {"\xe2\x82x", R"("\ufffdx")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},       // an encoded surrogate
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                 // overlong
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(text_of(text), std::string(R"({"k":)") + expected + "}") << expected;
  }
  EXPECT_EQ(compact_json_text(JsonObject{{{"a\"\xc3\xa9", std::int64_t{1}}}}), R"({"a\"\u00e9":1})");
}

TEST(JsonText, WritesIntegersAndFloatingValuesAsDistinctKinds) {
  const std::pair<JsonValue, const char*> cases[] = {
      {std::int64_t{0}, "0"},
      {std::int64_t{200}, "200"},
      {std::int64_t{-7}, "-7"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {0.0, "0.0"},
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {318.0, "318.0"},
      {5e-05, "5e-05"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(text_of(value), std::string(R"({"k":)") + expected + "}") << expected;
  }
}

TEST(JsonText, KeepsMemberOrderAndNestsWithoutWhiteSpace) {
  const JsonObject object{{
      {"b", JsonObject{{{"z", std::int64_t{1}}, {"a", std::string("x y")}}}},
      {"a", JsonObject{}},
      {"c", 2.5},
  }};
  EXPECT_EQ(compact_json_text(object), R"({"b":{"z":1,"a":"x y"},"a":{},"c":2.5})");
  EXPECT_EQ(compact_json_text(JsonObject{}), "{}");
}

}  // namespace
}  // namespace corvanel

#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

TEST(StrictJson, AcceptsWellFormedJson) {
  for (const char* text : {
           "{}", "[]", " \t\r\n{ } ", "null", "true", "false", "0", "-0", "12", "-1.5e+10", "0.25E-3", "\"\"",
           R"({"a":[1,2,{"b":null}],"c":"\u00e9\ud83d\ude00\n\/\\\""})", "\"\xc3\xa9\xf0\x9f\x98\x80\"",
       }) {
    EXPECT_TRUE(read_strict_json(text)) << text;
  }
  const auto value = read_strict_json(R"({"App":"ForeFlight","GDL90":{"port":4000},"s":"\u00e9\ud83d\ude00"})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("App")->text, "ForeFlight");
  EXPECT_EQ(value->find("GDL90")->find("port")->whole_number(), 4000);
  EXPECT_EQ(value->find("s")->text, "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(StrictJson, RejectsEverythingElse) {
  const std::string deep_ok = std::string(16, '[') + std::string(16, ']');
  const std::string too_deep = std::string(17, '[') + std::string(17, ']');
  EXPECT_TRUE(read_strict_json(deep_ok));
  for (const std::string& text : std::vector<std::string>{
           "", " ", "{", "}", "[1,]", "{,}", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{a:1}", "'a'", "01", "1.", ".5",
           "1e", "+1", "-", "--1", "0x10", "NaN", "Infinity", "tru", "nulll", "1 2", "{} {}", "\"a", "\"\\x\"",
           "\"\\u12\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"tab\there\"", "\"\xff\"",
           "\"\xc3\"", "\"\xed\xa0\x80\"", std::string("{\"a\":1}\0", 8), R"({"a":1,"a":2})", too_deep,
           std::string(5000, '{'),
       }) {
    EXPECT_FALSE(read_strict_json(text)) << text;
  }
}

TEST(StrictJson, WholeNumbersOnlyWithoutFractionOrExponent) {
  struct Case { const char* text; std::optional<long long> value; };
  for (const Case& c : {Case{"4000", 4000}, Case{"-7", -7}, Case{"0", 0}, Case{"-0", 0},
                        Case{"4000.0", std::nullopt}, Case{"4e3", std::nullopt},
                        Case{"1000000000000000", 1000000000000000LL}, Case{"1000000000000001", std::nullopt},
                        Case{"18446744073709551616", std::nullopt}, Case{"\"4000\"", std::nullopt}}) {
    const auto value = read_strict_json(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->whole_number(), c.value) << c.text;
  }
}

}  // namespace
}  // namespace corvanel

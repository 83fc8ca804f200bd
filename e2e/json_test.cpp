#include "e2e/json.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/standin_log.h"

namespace corvanel::e2e {
namespace {

// What the tests' reader written before let through (a leading zero, surrogates alone or
// reversed), and the rest of RFC 8259's edges: each must be refused.
TEST(HarnessJson, RefusesWhatIsNotJson) {
  for (const char* text : {
           "01", "-01", "[00]", "{\"a\":01}",                               // leading zeros
           "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800x\"", "\"\\ud800\\u0041\"",  // lone surrogates
           "\"\\udc00\\ud800\"",                                            // reversed pair
           "\"\xed\xa0\x80\"", "\"\xc0\xaf\"", "\"\xff\"", "\"\xe2\x82\"",  // ill-formed UTF-8
           "1.", ".5", "+1", "1e", "0x10", "NaN", "Infinity",               // numbers
           "\"a\tb\"", "'a'", "\"\\x41\"",                                  // strings
           "{\"a\":1,}", "[1,]", "{a:1}", "[1 2]", "",                      // structure
           "{} {}", "1 x", "nul", "true1",                                  // after the value
       }) {
    EXPECT_THROW(parse_json(text), std::runtime_error) << text;
  }
}

TEST(HarnessJson, ReadsWhatIs) {
  const Json document = parse_json(
      " {\"z\":0,\"a\":-0.5,\"m\":1E3,\"s\":\"\\ud83d\\ude00 \xc3\xa9\\n\",\"n\":null,\"b\":[true,false]} ");
  std::vector<std::string> names;
  for (const auto& member : document.items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "m", "s", "n", "b"})) << "members in the order written";
  EXPECT_TRUE(document.at("z").is_number_integer());
  EXPECT_TRUE(document.at("a").is_number_float());
  EXPECT_EQ(document.at("a").get<double>(), -0.5);
  EXPECT_EQ(document.at("m").get<double>(), 1000.0);
  EXPECT_EQ(document.at("s").get<std::string>(), "\xf0\x9f\x98\x80 \xc3\xa9\n");
  EXPECT_TRUE(document.at("n").is_null());
  EXPECT_EQ(document.at("b"), Json::parse("[true,false]"));
}

// The stand-in's log is read with it: a record that is not JSON is named, not passed over.
TEST(HarnessJson, StandinLogNamesALineThatIsNotJson) {
  char path[] = "/tmp/corvanel-json-test-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    std::ofstream log(path);
    log << "{\"call\":\"CFRelease\",\"ref\":5,\"t\":1.5}\n{\"call\":\"CFRelease\",\"ref\":05,\"t\":2}\n";
  }
  try {
    StandinLog::read(path);
    ADD_FAILURE() << "a record with a leading zero was read";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("\"ref\":05"), std::string::npos) << failure.what();
  }
  std::remove(path);
}

}  // namespace
}  // namespace corvanel::e2e

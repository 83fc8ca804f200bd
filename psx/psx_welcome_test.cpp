#include "psx/psx_welcome.h"

#include <gtest/gtest.h>

#include <string>

namespace corvanel {
namespace {

TEST(PsxWelcome, OnlyAnIdLineOfDigitsFirstIsPsx) {
  struct Case {
    std::string received;
    WelcomeVerdict verdict;
  };
  const Case cases[] = {
      {"id=1\n", WelcomeVerdict::psx},
      {"id=2\r\nversion=10.181\r\nQs121=1;2", WelcomeVerdict::psx},
      {"id=123456789\n", WelcomeVerdict::psx},
      {"", WelcomeVerdict::incomplete},
      {"i", WelcomeVerdict::incomplete},
      {"id=", WelcomeVerdict::incomplete},
      {"id=12", WelcomeVerdict::incomplete},
      {"id=12\r", WelcomeVerdict::incomplete},
      {"id=\n", WelcomeVerdict::not_psx},
      {"id=1234567890\n", WelcomeVerdict::not_psx},
      {"id=12a\n", WelcomeVerdict::not_psx},
      {"id=1 \n", WelcomeVerdict::not_psx},
      {"ID=1\n", WelcomeVerdict::not_psx},
      {"SSH-2.0-OpenSSH_9.2\r\n", WelcomeVerdict::not_psx},
      {"HTTP/1.1 400 Bad Request\r\n", WelcomeVerdict::not_psx},
      {"version=10.181\nid=1\n", WelcomeVerdict::not_psx},
      {"\nid=1\n", WelcomeVerdict::not_psx},
      {"id=1\r\r\n", WelcomeVerdict::not_psx},
      {std::string("id=\0", 4), WelcomeVerdict::not_psx},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(psx_welcome_verdict(test.received), test.verdict) << '"' << test.received << '"';
  }
}

}  // namespace
}  // namespace corvanel

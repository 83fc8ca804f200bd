#include "common/port_number.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace corvanel {
namespace {

TEST(PortNumber, OnlyOneToFiveDigitsWithin0To65535) {
  struct Case {
    std::string_view text;
    std::optional<int> port;
  };
  const Case cases[] = {
      {"0", 0},         {"1", 1},          {"10747", 10747}, {"65535", 65535}, {"00080", 80},
      {"65536", {}},    {"99999", {}},     {"000080", {}},   {"", {}},         {"-1", {}},
      {"+80", {}},      {" 80", {}},       {"80 ", {}},      {"8O", {}},       {"1e3", {}},
      {"0x50", {}},     {"\xD9\xA1", {}},  // ARABIC-INDIC DIGIT ONE is no digit here
  };
  for (const Case& c : cases) EXPECT_EQ(parse_port_number(c.text), c.port) << "'" << c.text << "'";
}

TEST(PortNumber, DecimalDigitsUpToTheGivenCount) {
  EXPECT_EQ(decimal_digits_value("123456789", 9), 123456789);
  EXPECT_EQ(decimal_digits_value("999999999999999999", 18), 999999999999999999LL);
  EXPECT_EQ(decimal_digits_value("1234567890", 9), std::nullopt);
  EXPECT_EQ(decimal_digits_value("", 9), std::nullopt);
  EXPECT_EQ(decimal_digits_value("12a", 9), std::nullopt);
}

}  // namespace
}  // namespace corvanel

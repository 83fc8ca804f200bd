#include "common/decimal_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fast_float/fast_float.h>

namespace corvanel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

// The nearest double to `text`, read as the bridge reads numbers.
double parse(const std::string& text) {
  double value = NAN_VALUE;
  fast_float::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// The bits of a double and back (std::bit_cast is newer than the oldest C++ library we build with).
std::uint64_t bits_of(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double double_from_bits(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

bool same_double(double a, double b) { return bits_of(a) == bits_of(b); }

struct RoundingCase {
  double value;
  int decimals;
  const char* text;  // fixed_decimal_text; round_to_decimals gives the double it reads as
};

TEST(DecimalText, RoundsTheExactValueHalvesToEven) {
  const RoundingCase cases[] = {
      {0.25, 1, "0.2"},        // exact halves go to the even digit
      {0.75, 1, "0.8"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2"},
      {3.5, 0, "4"},
      {-2.5, 0, "-2"},
      {359.95, 1, "359.9"},    // the double lies just below the half
      {0.15, 1, "0.1"},        // likewise
      {1.005, 2, "1.00"},      // likewise
      {0.45, 1, "0.5"},        // the double lies just above the half
      {1.05, 1, "1.1"},        // 1.05 * 10 gives exactly 10.5: scaling would write "1.0"
      {0.35, 1, "0.3"},        // 0.35 * 10 gives exactly 3.5: scaling would write "0.4"
      {359.96, 1, "360.0"},
      {-0.04, 1, "-0.0"},      // a negative value keeps its sign at zero
      {-0.0000004, 6, "-0.000000"},
      {-0.0, 1, "-0.0"},
      {0.0, 1, "0.0"},
      {47.45023681, 6, "47.450237"},
      {-122.30877412, 6, "-122.308774"},
      {12487.36, 1, "12487.4"},
      {1843.62, 1, "1843.6"},
      {-14.83, 1, "-14.8"},
      {12350.0, 1, "12350.0"},
      {1e22, 1, "10000000000000000000000.0"},
      {9007199254740993.0, 0, "9007199254740992"},  // the literal reads as 2^53
      {5e-324, 17, "0.00000000000000000"},
      {-5e-324, 17, "-0.00000000000000000"},
      {0.1, 17, "0.10000000000000001"},
  };
  for (const RoundingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " to " << c.decimals);
    EXPECT_EQ(fixed_decimal_text(c.value, c.decimals), c.text);
    EXPECT_TRUE(same_double(round_to_decimals(c.value, c.decimals), parse(c.text)));
  }
}

TEST(DecimalText, RoundingLeavesNonFiniteValuesAlone) {
  EXPECT_TRUE(std::isnan(round_to_decimals(NAN_VALUE, 1)));
  EXPECT_EQ(round_to_decimals(INF, 6), INF);
  EXPECT_EQ(round_to_decimals(-INF, 0), -INF);
}

TEST(DecimalText, WholeNumbersHalvesToEvenWithoutNegativeZero) {
  const std::pair<double, const char*> cases[] = {
      {-0.4, "0"},   {-0.5, "0"},    {-0.0, "0"},     {0.5, "0"},  {1.5, "2"},
      {-12.5, "-12"}, {-13.5, "-14"}, {452.5, "452"}, {453.5, "454"}, {-0.6, "-1"},
      {2.4999999999999996, "2"},      {1e20, "100000000000000000000"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(whole_number_text(value), text) << value;
  }
}

TEST(DecimalText, ShortestTextFollowsThePayloadLayout) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {-3.0, "-3.0"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {0.30000000000000004, "0.30000000000000004"},
      {12350.0, "12350.0"},
      {1234.56, "1234.56"},
      {-122.308774, "-122.308774"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {-0.00010000000000000002, "-0.00010000000000000002"},
      {9.999999999999999e-05, "9.999999999999999e-05"},
      {5e-05, "5e-05"},
      {-1.2e-05, "-1.2e-05"},
      {2e-7, "2e-07"},
      {1e-10, "1e-10"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-1.2345678901234568e17, "-1.2345678901234568e+17"},
      {1e100, "1e+100"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {NAN_VALUE, "NaN"},
      {-NAN_VALUE, "NaN"},
      {INF, "Infinity"},
      {-INF, "-Infinity"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(shortest_double_text(value), text) << text;
  }
}

// What a finite-value text says, once its layout has been checked.
struct Significand {
  bool negative = false;
  std::string digits;  // significant digits, no leading or trailing zeros; empty for zero
  int exponent = 0;    // of the first digit, as in d.ddd times 10^exponent
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Checks `text` against the layout rules and reads its significand; an empty error means valid.
const char* read_layout(std::string_view text, Significand& out) {
  out.negative = !text.empty() && text.front() == '-';
  const std::string_view body = text.substr(out.negative ? 1 : 0);
  const std::size_t e_at = body.find('e');
  if (e_at != std::string_view::npos) {
    const std::string_view mantissa = body.substr(0, e_at);
    const std::string_view exponent = body.substr(e_at + 1);
    if (mantissa.empty() || mantissa[0] < '1' || mantissa[0] > '9') return "bad lead digit";
    if (mantissa.size() > 1 && (mantissa[1] != '.' || !all_digits(mantissa.substr(2)) ||
                                mantissa.back() == '0')) {
      return "bad mantissa";
    }
    if (exponent.size() < 3 || (exponent[0] != '+' && exponent[0] != '-') ||
        !all_digits(exponent.substr(1)) || (exponent.size() > 3 && exponent[1] == '0')) {
      return "bad exponent";
    }
    out.digits = mantissa.substr(0, 1);
    out.digits += mantissa.substr(std::min<std::size_t>(2, mantissa.size()));
    out.exponent = std::atoi(std::string(exponent).c_str());
    return out.exponent < -4 || out.exponent > 15 ? "" : "exponent form inside the fixed range";
  }
  const std::size_t point = body.find('.');
  if (point == std::string_view::npos) return "no point";
  const std::string_view whole = body.substr(0, point);
  const std::string_view fraction = body.substr(point + 1);
  if (!all_digits(whole) || !all_digits(fraction)) return "bad digits";
  if (whole.size() > 1 && whole[0] == '0') return "leading zero";
  if (fraction.back() == '0' && fraction != "0") return "trailing zero";
  const std::string all = std::string(whole) + std::string(fraction);
  const std::size_t first = all.find_first_not_of('0');
  if (first == std::string::npos) {
    return body == "0.0" ? "" : "bad zero";
  }
  out.digits = all.substr(first, all.find_last_not_of('0') + 1 - first);
  out.exponent = static_cast<int>(whole.size()) - 1 - static_cast<int>(first);
  return out.exponent >= -4 && out.exponent <= 15 ? "" : "fixed form outside the fixed range";
}

// The digits of `digits` cut to one fewer, rounded toward zero or away from it.
std::string one_digit_fewer(const std::string& digits, bool away_from_zero) {
  std::string shorter = digits.substr(0, digits.size() - 1);
  if (away_from_zero) {
    std::size_t at = shorter.size();
    while (at > 0 && shorter[at - 1] == '9') {
      shorter[--at] = '0';
    }
    if (at == 0) {
      shorter.insert(shorter.begin(), '1');
    } else {
      ++shorter[at - 1];
    }
  }
  return shorter;
}

// Checks one finite value: layout, round trip, and that no text one digit shorter reads back.
void check_shortest(double value) {
  const std::string text = shortest_double_text(value);
  Significand significand;
  ASSERT_STREQ(read_layout(text, significand), "") << text;
  ASSERT_TRUE(same_double(parse(text), value)) << text;
  const std::size_t count = significand.digits.size();
  if (count < 2) {
    return;
  }
  // The candidates as integers times a power of ten: the last kept digit has place value
  // 10^(exponent - (count - 2)).
  const std::string scale = "e" + std::to_string(significand.exponent - static_cast<int>(count - 2));
  for (bool away : {false, true}) {
    const std::string shorter = (significand.negative ? "-" : "") +
                                one_digit_fewer(significand.digits, away) + scale;
    ASSERT_FALSE(same_double(parse(shorter), value)) << text << " is not shortest: " << shorter;
  }
}

std::vector<double> values_from_every_binade() {
  std::mt19937_64 random(20240615);
  std::vector<double> values;
  const auto finite_from_bits = [](std::uint64_t bits) {
    const double value = double_from_bits(bits);
    return std::isfinite(value) ? value : 1.0;
  };
  for (int i = 0; i < 100000; ++i) {  // random bit patterns: every exponent equally likely
    values.push_back(finite_from_bits(random()));
  }
  for (int i = 0; i < 20000; ++i) {  // subnormals of either sign
    values.push_back(double_from_bits(random() & 0x800FFFFFFFFFFFFFull));
  }
  for (int i = 0; i < 20000; ++i) {  // integers, many beyond 2^53
    const double whole = static_cast<double>(random() >> (random() % 64));
    values.push_back(i % 2 == 0 ? whole : -whole);
  }
  std::uniform_int_distribution<int> digit_count(1, 17);
  std::uniform_int_distribution<int> exponent(-30, 30);
  for (int i = 0; i < 50000; ++i) {  // short decimals, as real payload values are
    std::string digits = std::to_string(random() % 100000000000000000ull);
    digits.resize(std::min<std::size_t>(digits.size(), static_cast<std::size_t>(digit_count(random))));
    values.push_back(parse(digits + "e" + std::to_string(exponent(random))));
  }
  // The neighbourhoods of powers of ten, widest around the layout switches at 1e-4 and 1e16.
  for (int power = -25; power <= 25; ++power) {
    const int steps = power == -4 || power == 16 ? 3000 : 200;
    const double anchor = parse("1e" + std::to_string(power));
    double below = anchor;
    double above = anchor;
    for (int step = 0; step < steps; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, INF);
      values.insert(values.end(), {below, above, -below, -above});
    }
  }
  return values;
}

TEST(DecimalText, ShortestTextRoundTripsAndIsShortestAcrossAllBinades) {
  const std::vector<double> values = values_from_every_binade();
  ASSERT_GT(values.size(), 200000u);
  for (double value : values) {
    check_shortest(value);
    if (testing::Test::HasFatalFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace corvanel

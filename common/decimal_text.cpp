#include "common/decimal_text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

namespace corvanel {

namespace {

// The shortest round-trip digits of a finite nonzero double, without sign or leading and
// trailing zeros, and the decimal exponent of the first of them: the value is d.ddd × 10^exponent.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

// {fmt} writes the shortest round-trip digits (nearest of equally short ones) but chooses fixed
// or exponent notation by rules of its own that may change between its releases, so the digits
// and exponent are read back from whichever notation it wrote.
ShortestDigits shortest_digits(double value) {
  const std::string text = fmt::format("{}", std::fabs(value));
  const std::size_t e_at = std::min(text.find('e'), text.size());
  ShortestDigits out;
  bool after_point = false;
  int zeros_after_point = 0;        // zeros between the point and the first nonzero digit
  std::size_t digits_before_point = 0;
  for (std::size_t i = 0; i < e_at; ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
    } else if (c != '0' || !out.digits.empty()) {
      out.digits += c;
      digits_before_point += after_point ? 0 : 1;
    } else if (after_point) {
      ++zeros_after_point;
    }
  }
  int text_exponent = 0;
  if (e_at < text.size()) {
    std::string_view exponent_text = std::string_view(text).substr(e_at + 1);
    const bool negative = exponent_text.front() == '-';
    if (negative || exponent_text.front() == '+') {
      exponent_text.remove_prefix(1);
    }
    for (const char c : exponent_text) {
      text_exponent = text_exponent * 10 + (c - '0');
    }
    text_exponent = negative ? -text_exponent : text_exponent;
  }
  while (out.digits.back() == '0') {
    out.digits.pop_back();  // the shortest digits never end in zero; fixed notation pads them
  }
  out.exponent = (digits_before_point > 0 ? static_cast<int>(digits_before_point) - 1
                                          : -zeros_after_point - 1) +
                 text_exponent;
  return out;
}

}  // namespace

// {fmt} rounds the exact binary value, halves to even; no scaled product is involved.
std::string fixed_decimal_text(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

double round_to_decimals(double value, int decimals) {
  if (!std::isfinite(value)) {
    return value;
  }
  const std::string text = fixed_decimal_text(value, decimals);
  double rounded = 0.0;
  fast_float::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded;
}

std::string whole_number_text(double value) {
  std::string text = fixed_decimal_text(value, 0);
  return text == "-0" ? "0" : text;
}

std::string shortest_double_text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value < 0 ? "-Infinity" : "Infinity";
  }
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0.0) {
    return out + "0.0";
  }
  const auto [digits, exponent] = shortest_digits(value);
  const char lead_digit = digits.front();
  const std::string_view more_digits = std::string_view(digits).substr(1);
  if (exponent < -4 || exponent > 15) {
    out += lead_digit;
    if (!more_digits.empty()) {
      out += '.';
      out += more_digits;
    }
    out += fmt::format("e{}{:02}", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  const auto point_after = static_cast<std::size_t>(exponent);  // digits after the lead one
  out += lead_digit;
  out += more_digits.substr(0, point_after);
  if (more_digits.size() <= point_after) {
    out.append(point_after - more_digits.size(), '0');
    out += ".0";
  } else {
    out += '.';
    out += more_digits.substr(point_after);
  }
  return out;
}

}  // namespace corvanel

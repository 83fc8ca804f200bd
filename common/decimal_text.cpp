#include "common/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace corvanel {

// Room for the fixed text of any finite double with up to 17 decimals: a sign, 309 integer
// digits, the point and the decimals.
constexpr std::size_t FIXED_TEXT_CAPACITY = 1 + 309 + 1 + 17;

// std::to_chars rounds the exact binary value, halves to even; no scaled product is involved.
std::string fixed_decimal_text(double value, int decimals) {
  char text[FIXED_TEXT_CAPACITY];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr);
}

double round_to_decimals(double value, int decimals) {
  if (!std::isfinite(value)) {
    return value;
  }
  // The program never changes the C locale, so strtod reads "." as the decimal point.
  return std::strtod(fixed_decimal_text(value, decimals).c_str(), nullptr);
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
  // The shortest round-trip digits, nearest of equally short ones: "-d.ddde±XX".
  char scientific[32];
  const char* const end =
      std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific)
          .ptr;
  const std::string_view text(scientific, static_cast<std::size_t>(end - scientific));
  const std::size_t e_at = text.find('e');
  int exponent = 0;  // "e", a sign, then the digits
  std::from_chars(text.data() + e_at + 2, text.data() + text.size(), exponent);
  if (text[e_at + 1] == '-') {
    exponent = -exponent;
  }
  if (exponent < -4 || exponent > 15) {
    return std::string(text);  // already "d.ddde-XX" with a signed exponent of two digits or more
  }
  std::string out;
  std::string_view mantissa = text.substr(0, e_at);  // "d" or "d.ddd" once the sign is taken
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  const char lead_digit = mantissa.front();
  const std::string_view more_digits = mantissa.substr(std::min<std::size_t>(2, mantissa.size()));
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += lead_digit;
    out += more_digits;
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

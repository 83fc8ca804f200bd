#include "common/port_number.h"

namespace corvanel {

std::optional<long long> decimal_digits_value(std::string_view text, std::size_t most_digits) {
  if (text.empty() || text.size() > most_digits) return std::nullopt;
  long long value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int> parse_port_number(std::string_view text) {
  const std::optional<long long> value = decimal_digits_value(text, 5);
  if (!value || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace corvanel

#include "psx/psx_welcome.h"

#include <algorithm>

namespace corvanel {
namespace {

constexpr std::string_view WELCOME_KEY = "id=";
constexpr std::size_t MOST_DIGITS = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

WelcomeVerdict psx_welcome_verdict(std::string_view received) {
  const std::size_t line_end = received.find('\n');
  std::string_view line = received.substr(0, line_end);
  const bool complete = line_end != std::string_view::npos;
  if (complete && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t key_part = std::min(line.size(), WELCOME_KEY.size());
  if (line.substr(0, key_part) != WELCOME_KEY.substr(0, key_part)) return WelcomeVerdict::not_psx;
  std::size_t digits = 0;
  for (std::size_t i = key_part; i < line.size(); ++i) {
    const bool last_carriage_return = !complete && i + 1 == line.size() && line[i] == '\r';
    if (last_carriage_return && digits > 0) continue;
    if (!is_digit(line[i])) return WelcomeVerdict::not_psx;
    ++digits;
  }
  if (digits > MOST_DIGITS) return WelcomeVerdict::not_psx;
  if (complete) return digits > 0 ? WelcomeVerdict::psx : WelcomeVerdict::not_psx;
  return received.size() >= PSX_WELCOME_LIMIT_BYTES ? WelcomeVerdict::not_psx : WelcomeVerdict::incomplete;
}

}  // namespace corvanel

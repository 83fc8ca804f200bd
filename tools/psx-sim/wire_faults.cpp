#include "tools/psx-sim/wire_faults.h"

#include <array>

namespace corvanel::psx_sim {

namespace {

using namespace std::string_view_literals;

constexpr std::array GARBAGE_LINES = {
    "Qs999=1;2;3"sv,
    "qs121=0;0;0;0;0;0;0"sv,
    "Qs121"sv,
    "Qs121=1;2;3"sv,
    "Qs121=;;;;;;"sv,
    "Qi271=fast"sv,
    "Qi219="sv,
    "Qs483=#####;#;#;###;##;##"sv,
    "Qs562=x100;200"sv,
    "Qs118=12"sv,
    "====="sv,
    "   "sv,
    ""sv,
    "id=4;name=Corvanel"sv,
    "Qs121=\xff\xfe;\xc3;\x80\x80;\xe2\x82;0;0;0"sv,
    "\xef\xbb\xbfQs121=0;0;0;0;0;0;0"sv,
};

}  // namespace

std::string with_placeholder(std::string_view line, std::size_t field_index) {
  std::string result(line);
  const std::size_t equals = result.find('=');
  if (equals == std::string::npos) return result;
  std::size_t field_count = 1;
  for (std::size_t i = equals + 1; i < result.size(); ++i) {
    if (result[i] == ';') ++field_count;
  }
  const std::size_t target = field_index % field_count;
  std::size_t field = 0;
  for (std::size_t i = equals + 1; i < result.size(); ++i) {
    if (result[i] == ';') {
      ++field;
    } else if (field == target && result[i] >= '0' && result[i] <= '9') {
      result[i] = '#';
    }
  }
  return result;
}

std::string_view garbage_line(std::size_t index) { return GARBAGE_LINES[index % GARBAGE_LINES.size()]; }

std::size_t garbage_line_count() { return GARBAGE_LINES.size(); }

std::vector<std::string> cut_lines(std::string_view text, std::minstd_rand& random) {
  std::vector<std::string> pieces;
  std::size_t piece_start = 0;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t feed = text.find('\n', line_start);
    if (feed == std::string_view::npos) break;
    const std::size_t line_length = feed - line_start + 1;  // the "\n" included
    if (line_length >= 2) {
      // A cut after 1 .. line_length - 1 bytes of the line.
      const std::size_t cut = line_start + 1 + random() % (line_length - 1);
      pieces.emplace_back(text.substr(piece_start, cut - piece_start));
      piece_start = cut;
    }
    line_start = feed + 1;
  }
  if (piece_start < text.size()) pieces.emplace_back(text.substr(piece_start));
  return pieces;
}

}  // namespace corvanel::psx_sim

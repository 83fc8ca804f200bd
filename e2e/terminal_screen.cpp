#include "e2e/terminal_screen.h"

#include <cstdint>
#include <cstdlib>

#include "common/utf8.h"

namespace corvanel::e2e {
namespace {

std::string to_utf8(const std::u32string& text) {
  std::string out;
  for (const char32_t c : text) append_utf8(out, c);
  return out;
}

// Decodes the UTF-8 sequence at text[position], advancing position; an ill-formed byte gives
// U+FFFD and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& position) {
  const auto lead = static_cast<unsigned char>(text[position]);
  std::size_t length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
  if (length == 0 || position + length > text.size()) {
    ++position;
    return U'\uFFFD';
  }
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto follow = static_cast<unsigned char>(text[position + i]);
    if ((follow & 0xC0) != 0x80) {
      ++position;
      return U'\uFFFD';
    }
    code = (code << 6) | (follow & 0x3F);
  }
  position += length;
  return static_cast<char32_t>(code);
}

}  // namespace

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t position = 0; position < text.size(); ++count) next_code_point(text, position);
  return count;
}

TerminalScreen::TerminalScreen(std::string_view output) {
  std::size_t position = 0;
  while (position < output.size()) {
    const char byte = output[position];
    if (byte == '\x1b') {
      ++position;
      if (position < output.size() && output[position] == '[') {
        ++position;
        std::string parameters;
        while (position < output.size() &&
               !(output[position] >= 0x40 && output[position] <= 0x7E)) {
          parameters += output[position++];
        }
        if (position >= output.size()) break;
        const char final_byte = output[position++];
        const int count = parameters.empty() ? 1 : std::atoi(parameters.c_str());
        if (final_byte == 'A') {
          row_ = row_ >= static_cast<std::size_t>(count) ? row_ - count : 0;
        } else if (final_byte == 'H' && parameters.empty()) {
          row_ = 0;
          column_ = 0;
        } else if (final_byte == 'J' && parameters == "2") {
          erase();
        }
      } else if (position < output.size()) {
        // A two-character escape, or three for a character-set designation such as ESC ( B.
        position += (output[position] == '(' || output[position] == ')') ? 2 : 1;
      }
      continue;
    }
    if (byte == '\n') {
      ++row_;
      column_ = 0;
      ++position;
    } else if (byte == '\r') {
      column_ = 0;
      ++position;
    } else if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) {
      ++position;  // other control characters (bell, backspace, ...) are not expected here
    } else {
      put(next_code_point(output, position));
    }
  }
}

void TerminalScreen::put(char32_t character) {
  if (rows_.size() <= row_) rows_.resize(row_ + 1);
  std::u32string& row = rows_[row_];
  if (row.size() <= column_) row.resize(column_ + 1, U' ');
  row[column_++] = character;
}

void TerminalScreen::erase() {
  ++erase_count_;
  std::vector<std::string> seen = lines();
  if (!seen.empty()) erased_.push_back(std::move(seen));
  rows_.clear();
}

std::vector<std::string> TerminalScreen::lines() const {
  std::vector<std::string> result;
  for (const std::u32string& row : rows_) result.push_back(to_utf8(row));
  while (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

}  // namespace corvanel::e2e

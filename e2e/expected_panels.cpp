#include "e2e/expected_panels.h"

#include <regex>

namespace corvanel::e2e {
namespace {

// Repeats the box-drawing character `piece` `count` times.
std::string repeated(std::string_view piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// The texts passed here are ASCII apart from the degree sign, so code points are counted by
// skipping UTF-8 continuation bytes.
int width_of(std::string_view text) {
  int count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::string cut_or_fill(std::string_view text, int width) {
  std::string out;
  int taken = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && taken == width) break;
    taken += starts_character;
    out += text[i];
  }
  return out + std::string(static_cast<std::size_t>(width - taken), ' ');
}

std::string top_border(int width, std::string_view title, std::string_view right_text) {
  const std::string left = title.empty() ? "" : " " + std::string(title) + " ";
  const std::string right = right_text.empty() ? "" : " " + std::string(right_text) + " ";
  return "┌" + left + repeated("─", width - 2 - width_of(left) - width_of(right)) + right + "┐";
}

std::string two_column_row(int width, std::string_view label, std::string_view value) {
  return "│ " + cut_or_fill(label, 10) + " │ " + cut_or_fill(value, width - 17) + " │";
}

}  // namespace

std::vector<std::string> expected_connection_panel(int width, std::string_view psx_status,
                                                   std::string_view zedodor_status) {
  return {
      top_border(width, "Corvanel macOS v1.0", "Halvorne"),
      two_column_row(width, "PSX", psx_status),
      two_column_row(width, "ZedOdor", zedodor_status),
      "└" + repeated("─", 12) + "┴" + repeated("─", width - 15) + "┘",
  };
}

std::vector<std::string> expected_live_block(int width, std::string_view psx_status,
                                             std::string_view zedodor_status,
                                             const std::vector<std::string>& data_lines) {
  std::vector<std::string> block = expected_connection_panel(width, psx_status, zedodor_status);
  block.push_back(top_border(width, "Live Flight Data", ""));
  for (const std::string& line : data_lines) {
    block.push_back("│ " + cut_or_fill(line, width - 4) + " │");
  }
  block.push_back("└" + repeated("─", width - 2) + "┘");
  return block;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

std::vector<std::string> with_clock_texts_masked(std::vector<std::string> lines) {
  static const std::regex clock_text("[0-9]{2}:[0-9]{2}:[0-9]{2}z");
  for (std::string& line : lines) line = std::regex_replace(line, clock_text, "HH:MM:SSz");
  return lines;
}

}  // namespace corvanel::e2e

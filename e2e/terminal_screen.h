#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::e2e {

// The number of code points in the UTF-8 text `text` (each ill-formed byte counts as one).
std::size_t code_point_count(std::string_view text);

// What a terminal shows after receiving a program's output, reduced to what the panels need:
// printable text overwrites the cells under the cursor, a line feed moves to the start of the
// next line (as the terminal's usual output processing does), a carriage return to the start of
// the line, ESC [ n A moves n lines up, ESC [ H to the top left, and ESC [ 2 J erases the screen.
// Lines have no width limit and never wrap or scroll. Other control sequences are skipped.
class TerminalScreen {
 public:
  // Replays `output`, the bytes a program wrote to its terminal.
  explicit TerminalScreen(std::string_view output);

  // The lines on the screen now (UTF-8), without the empty lines below the last written one.
  std::vector<std::string> lines() const;

  // The screens seen just before each erase that found something on the screen, in order, each
  // as lines() would have given it; the current screen is not included.
  const std::vector<std::vector<std::string>>& erased_screens() const { return erased_; }

  // How many times the screen was erased (ESC [ 2 J).
  std::size_t erase_count() const { return erase_count_; }

 private:
  void put(char32_t character);
  void erase();

  std::vector<std::u32string> rows_;
  std::size_t row_ = 0;
  std::size_t column_ = 0;
  std::size_t erase_count_ = 0;
  std::vector<std::vector<std::string>> erased_;
};

}  // namespace corvanel::e2e

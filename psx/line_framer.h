#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Cuts the byte stream received from PSX into text lines. Each received block is decoded by
// itself as UTF-8 (one U+FFFD per maximal ill-formed subpart) and appended to the pending text;
// complete lines are then taken out at line feeds, with every carriage return at the end of a
// line removed. The pending text is bounded: once more than MAX_PENDING_BYTES wait without a
// line feed, they are dropped along with everything up to the next line feed, and lines resume
// after it.
class LineFramer {
 public:
  static constexpr std::size_t MAX_PENDING_BYTES = 1024 * 1024;

  // Decodes `block` and appends it to the pending text.
  void append_block(std::string_view block);

  // The next complete line, in order of arrival, without its line feed and trailing carriage
  // returns (well-formed UTF-8); nothing when no complete line waits. Valid until the next call.
  std::optional<std::string_view> next_line();

  // The text received after the last line feed, not yet ended (UTF-8).
  std::string_view pending_text() const;

 private:
  std::string buffer_;
  std::size_t line_start_ = 0;
  bool discarding_ = false;
};

}  // namespace corvanel

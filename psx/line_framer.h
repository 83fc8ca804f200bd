#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// Cuts the byte stream received from PSX into text lines. Each received block is decoded by
// itself as UTF-8 (one U+FFFD per maximal ill-formed subpart, so a character split between two
// blocks becomes replacement characters) and appended to the pending text; complete lines are
// then taken out at line feeds, with every carriage return at the end of a line removed.
// The pending text is bounded: a line whose text before its line feed (trailing carriage returns
// included) is longer than MAX_PENDING_BYTES decoded UTF-8 bytes is never handed on, however
// the stream is cut into blocks. Once more than MAX_PENDING_BYTES wait without a line feed they
// are dropped, and so is everything up to the next line feed; lines resume after it.
class LineFramer {
 public:
  static constexpr std::size_t MAX_PENDING_BYTES = 1024 * 1024;

  // Decodes `block` and appends it to the pending text. Call next_line until it gives nothing
  // after every block; the bound on the pending text is applied then.
  void append_block(std::string_view block);

  // The next complete line, in order of arrival, without its line feed and trailing carriage
  // returns (well-formed UTF-8, possibly empty); nothing when no complete line waits. The view
  // points into the framer and is valid until the next call of append_block. Defined here so
  // that the loop over the lines of a block compiles into its caller.
  std::optional<std::string_view> next_line() {
    for (;;) {
      const char* const text = buffer_.data();
      const void* const line_feed =
          std::memchr(text + scan_from_, '\n', buffer_.size() - scan_from_);
      if (line_feed == nullptr) {
        hold_pending_text();
        return std::nullopt;
      }
      const std::size_t start = line_start_;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(line_feed) - text);
      line_start_ = end + 1;
      scan_from_ = end + 1;
      if (discarding_ || end - start > MAX_PENDING_BYTES) {
        discarding_ = false;
        continue;
      }
      while (end > start && text[end - 1] == '\r') {
        --end;
      }
      return std::string_view(text + start, end - start);
    }
  }

  // The text received after the last line feed, not yet ended (UTF-8); empty while an over-long
  // line is being dropped. Valid until the next call of append_block.
  std::string_view pending_text() const;

 private:
  // Once no line feed is left: remembers that the pending text holds none, and drops it when it
  // has grown beyond the bound.
  void hold_pending_text();

  std::string buffer_;          // decoded text; lines already handed on sit before line_start_
  std::size_t line_start_ = 0;  // where the next line begins in buffer_
  std::size_t scan_from_ = 0;   // buffer_ holds no line feed in [line_start_, scan_from_)
  bool discarding_ = false;     // the text up to the next line feed belongs to a dropped line
};

}  // namespace corvanel

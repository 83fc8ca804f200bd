#include "psx/line_framer.h"

#include <cstring>

#include "common/utf8.h"

namespace corvanel {

void LineFramer::append_block(std::string_view block) {
  // Lines handed on are only referenced until this call, so their text can go now. What stays
  // is the pending text, which is moved to the front once per block, never once per line.
  buffer_.erase(0, line_start_);
  scan_from_ -= line_start_;
  line_start_ = 0;
  append_utf8_lossy(buffer_, block);
}

std::optional<std::string_view> LineFramer::next_line() {
  while (true) {
    const char* const text = buffer_.data();
    const void* const line_feed = std::memchr(text + scan_from_, '\n', buffer_.size() - scan_from_);
    if (line_feed == nullptr) {
      scan_from_ = buffer_.size();
      if (buffer_.size() - line_start_ > MAX_PENDING_BYTES) {
        line_start_ = buffer_.size();  // dropped; the next append_block frees the space
        discarding_ = true;
      }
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

std::string_view LineFramer::pending_text() const {
  const std::string_view unread = std::string_view(buffer_).substr(line_start_);
  const std::size_t last_line_feed = unread.rfind('\n');
  if (last_line_feed != std::string_view::npos) {
    return unread.substr(last_line_feed + 1);
  }
  return discarding_ ? std::string_view() : unread;
}

}  // namespace corvanel

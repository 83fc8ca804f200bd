#include "psx/line_framer.h"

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

void LineFramer::hold_pending_text() {
  scan_from_ = buffer_.size();
  if (buffer_.size() - line_start_ > MAX_PENDING_BYTES) {
    line_start_ = buffer_.size();  // dropped; the next append_block frees the space
    discarding_ = true;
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

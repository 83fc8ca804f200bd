#include "common/printable_text.h"

#include <cstdio>

#include "common/utf8.h"

namespace corvanel {

std::string printable_text(std::string_view text) {
  const std::string decoded = decode_utf8_lossy(text);
  std::string shown;
  shown.reserve(decoded.size());
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(decoded[i]);
    char escape[8] = {};
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte == '\n') {
      shown += "\\n";
    } else if (byte == '\r') {
      shown += "\\r";
    } else if (byte == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else if (byte == 0xC2 && i + 1 < decoded.size() &&
               static_cast<unsigned char>(decoded[i + 1]) < 0xA0) {
      // U+0080 to U+009F, the C1 controls: C2 followed by 80..9F in well-formed UTF-8.
      std::snprintf(escape, sizeof escape, "\\u%04x",
                    static_cast<unsigned char>(decoded[++i]));
      shown += escape;
    } else {
      shown += decoded[i];
    }
  }
  return shown;
}

std::string endpoint_text(std::string_view host, int port) {
  return printable_text(host) + ":" + std::to_string(port);
}

}  // namespace corvanel

#include "zedodor/json_text.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/decimal_text.h"
#include "common/utf8.h"

namespace corvanel {
namespace {

// Reads the code point that starts at `pos` in the well-formed UTF-8 `text` and moves `pos`
// past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) {
    return lead;
  }
  const int continuation_count = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  char32_t code_point = lead & (0x3Fu >> continuation_count);
  for (int k = 0; k < continuation_count; ++k) {
    code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3Fu);
  }
  return code_point;
}

void append_unicode_escape(std::string& out, char32_t unit) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out += HEX_DIGITS[(unit >> shift) & 0xFu];
  }
}

// Writes the well-formed UTF-8 `text` as a JSON text.
void append_well_formed_text(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c >= 0x20 && c <= 0x7E) {
          out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
          append_unicode_escape(out, c);
        } else {
          append_unicode_escape(out, 0xD800 + ((c - 0x10000) >> 10));
          append_unicode_escape(out, 0xDC00 + ((c - 0x10000) & 0x3FFu));
        }
    }
  }
  out += '"';
}

// Writes `text` as a JSON text, each ill-formed UTF-8 sequence in it as U+FFFD. ASCII, the usual
// case, is well-formed as it stands and is not copied.
void append_text(std::string& out, std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    append_well_formed_text(out, text);
  } else {
    append_well_formed_text(out, decode_utf8_lossy(text));
  }
}

void append_object(std::string& out, const JsonObject& object);

struct ValueWriter {
  std::string& out;

  void operator()(const std::string& text) const { append_text(out, text); }
  void operator()(std::int64_t integer) const {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, integer).ptr);
  }
  void operator()(double floating) const { out += shortest_double_text(floating); }
  void operator()(const JsonObject& object) const { append_object(out, object); }
};

void append_object(std::string& out, const JsonObject& object) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : object.members) {
    if (!first) {
      out += ',';
    }
    first = false;
    append_text(out, name);
    out += ':';
    std::visit(ValueWriter{out}, value);
  }
  out += '}';
}

}  // namespace

std::string compact_json_text(const JsonObject& object) {
  std::string out;
  append_object(out, object);
  return out;
}

}  // namespace corvanel

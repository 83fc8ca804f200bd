#include "common/strict_json.h"

#include <cstdint>

#include "common/utf8.h"

namespace corvanel {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<StrictJsonValue> document() {
    StrictJsonValue value;
    skip_space();
    if (!read_value(value, 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  bool at_end() const { return at_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[at_]; }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  bool take(char expected) {
    if (at_end() || text_[at_] != expected) return false;
    ++at_;
    return true;
  }

  bool take_word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool read_value(StrictJsonValue& value, int depth) {
    switch (peek()) {
      case '{': return read_object(value, depth + 1);
      case '[': return read_array(value, depth + 1);
      case '"':
        value.kind = StrictJsonValue::Kind::string;
        return read_string(value.text);
      case 't':
        value.kind = StrictJsonValue::Kind::boolean;
        value.boolean = true;
        return take_word("true");
      case 'f':
        value.kind = StrictJsonValue::Kind::boolean;
        return take_word("false");
      case 'n':
        value.kind = StrictJsonValue::Kind::null;
        return take_word("null");
      default:
        value.kind = StrictJsonValue::Kind::number;
        return read_number(value.text);
    }
  }

  bool read_object(StrictJsonValue& value, int depth) {
    if (depth > STRICT_JSON_DEPTH_LIMIT) return false;
    value.kind = StrictJsonValue::Kind::object;
    ++at_;  // '{'
    skip_space();
    if (take('}')) return true;
    for (;;) {
      skip_space();
      std::string name;
      if (peek() != '"' || !read_string(name)) return false;
      if (value.find(name) != nullptr) return false;  // a name given twice is ambiguous
      skip_space();
      if (!take(':')) return false;
      skip_space();
      StrictJsonValue member;
      if (!read_value(member, depth)) return false;
      value.member_names.push_back(std::move(name));
      value.member_values.push_back(std::move(member));
      skip_space();
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool read_array(StrictJsonValue& value, int depth) {
    if (depth > STRICT_JSON_DEPTH_LIMIT) return false;
    value.kind = StrictJsonValue::Kind::array;
    ++at_;  // '['
    skip_space();
    if (take(']')) return true;
    for (;;) {
      skip_space();
      StrictJsonValue item;
      if (!read_value(item, depth)) return false;
      value.items.push_back(std::move(item));
      skip_space();
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool read_hex4(std::uint32_t& unit) {
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[at_++]);
      if (digit < 0) return false;
      unit = unit << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }

  bool read_escape(std::string& out) {
    if (at_end()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"': out += '"'; return true;
      case '\\': out += '\\'; return true;
      case '/': out += '/'; return true;
      case 'b': out += '\b'; return true;
      case 'f': out += '\f'; return true;
      case 'n': out += '\n'; return true;
      case 'r': out += '\r'; return true;
      case 't': out += '\t'; return true;
      case 'u': break;
      default: return false;
    }
    std::uint32_t unit = 0;
    if (!read_hex4(unit)) return false;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate first
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, static_cast<char32_t>(unit));
    return true;
  }

  bool read_string(std::string& out) {
    ++at_;  // '"'
    const std::size_t start = at_;
    for (;;) {
      if (at_end()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        ++at_;
        if (!read_escape(out)) return false;
      } else {
        out += static_cast<char>(c);
        ++at_;
      }
    }
    ++at_;
    // The raw bytes between the quotes must be well-formed UTF-8.
    return is_well_formed_utf8(text_.substr(start, at_ - 1 - start));
  }

  bool read_digits() {
    const std::size_t start = at_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++at_;
    return at_ > start;
  }

  bool read_number(std::string& out) {
    const std::size_t start = at_;
    take('-');
    if (take('0')) {
      // no further integer digits after a leading zero
    } else if (!(peek() >= '1' && peek() <= '9') || !read_digits()) {
      return false;
    }
    if (take('.') && !read_digits()) return false;
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!read_digits()) return false;
    }
    out.assign(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const StrictJsonValue* StrictJsonValue::find(std::string_view name) const {
  for (std::size_t i = 0; i < member_names.size(); ++i) {
    if (member_names[i] == name) return &member_values[i];
  }
  return nullptr;
}

std::optional<long long> StrictJsonValue::whole_number() const {
  if (kind != Kind::number) return std::nullopt;
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 16) return std::nullopt;
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;  // a fraction or an exponent
    value = value * 10 + (c - '0');
  }
  if (value > 1'000'000'000'000'000LL) return std::nullopt;
  return negative ? -value : value;
}

std::optional<StrictJsonValue> read_strict_json(std::string_view text) {
  return Reader(text).document();
}

}  // namespace corvanel

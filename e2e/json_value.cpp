#include "e2e/json_value.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "e2e/utf8_encoding.h"

namespace corvanel::e2e {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  JsonValue parse_document() {
    JsonValue value = parse_value();
    skip_blanks();
    if (position_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(position_));
  }

  void skip_blanks() {
    while (position_ < text_.size() && (text_[position_] == ' ' || text_[position_] == '\t' ||
                                        text_[position_] == '\n' || text_[position_] == '\r')) {
      ++position_;
    }
  }

  char peek() {
    skip_blanks();
    if (position_ >= text_.size()) fail("unexpected end");
    return text_[position_];
  }

  void expect(char wanted) {
    if (peek() != wanted) fail(std::string("expected '") + wanted + "'");
    ++position_;
  }

  bool take_word(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }

  JsonValue parse_value() {
    const char first = peek();
    JsonValue value;
    if (first == '{') {
      value.kind = JsonValue::Kind::object;
      ++position_;
      if (peek() == '}') {
        ++position_;
        return value;
      }
      for (;;) {
        if (peek() != '"') fail("expected a member name");
        std::string name = parse_string();
        expect(':');
        value.member_names.push_back(std::move(name));
        value.member_values.push_back(parse_value());
        if (peek() == ',') {
          ++position_;
          continue;
        }
        expect('}');
        return value;
      }
    }
    if (first == '[') {
      value.kind = JsonValue::Kind::array;
      ++position_;
      if (peek() == ']') {
        ++position_;
        return value;
      }
      for (;;) {
        value.items.push_back(parse_value());
        if (peek() == ',') {
          ++position_;
          continue;
        }
        expect(']');
        return value;
      }
    }
    if (first == '"') {
      value.kind = JsonValue::Kind::string;
      value.text = parse_string();
      return value;
    }
    if (take_word("true") || take_word("false")) {
      value.kind = JsonValue::Kind::boolean;
      value.boolean = text_[position_ - 4] == 't';
      return value;
    }
    if (take_word("null")) return value;
    return parse_number();
  }

  JsonValue parse_number() {
    const std::size_t start = position_;
    auto digits = [&] {
      const std::size_t from = position_;
      while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') {
        ++position_;
      }
      if (position_ == from) fail("expected a digit");
    };
    if (text_[position_] == '-') ++position_;
    digits();
    if (position_ < text_.size() && text_[position_] == '.') {
      ++position_;
      digits();
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      ++position_;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) {
        ++position_;
      }
      digits();
    }
    JsonValue value;
    value.kind = JsonValue::Kind::number;
    value.text = std::string(text_.substr(start, position_ - start));
    value.number = std::strtod(value.text.c_str(), nullptr);
    return value;
  }

  unsigned hex4() {
    if (position_ + 4 > text_.size()) fail("short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[position_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("bad hexadecimal digit");
    }
    return code;
  }

  std::string parse_string() {
    ++position_;  // the opening quotation mark
    std::string out;
    for (;;) {
      if (position_ >= text_.size()) fail("unterminated string");
      const char c = text_[position_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (position_ >= text_.size()) fail("unterminated escape");
      const char escape = text_[position_++];
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = hex4();
          if (code >= 0xD800 && code < 0xDC00 && take_word("\\u")) {
            const std::uint32_t low = hex4();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          fail("unknown escape");
      }
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view name) const {
  for (std::size_t i = 0; i < member_names.size(); ++i) {
    if (member_names[i] == name) return &member_values[i];
  }
  return nullptr;
}

const JsonValue& JsonValue::at(std::string_view name) const {
  const JsonValue* value = find(name);
  if (value == nullptr) throw std::runtime_error("JSON: no member \"" + std::string(name) + "\"");
  return *value;
}

JsonValue parse_json(std::string_view text) { return Parser(text).parse_document(); }

}  // namespace corvanel::e2e

#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace corvanel {

namespace {

constexpr char REPLACEMENT_CHARACTER[] = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The end of the run of ASCII bytes that starts at `from`, found many bytes at a time where
// possible.
std::size_t ascii_run_end(const unsigned char* bytes, std::size_t from, std::size_t size) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  std::size_t i = from;
  // Four words at a time while no byte of them has its high bit set: received text is ASCII
  // almost always, and the test is then one per 32 bytes.
  while (size - i >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, bytes + i, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & HIGH_BITS) != 0) {
      break;
    }
    i += 32;
  }
  while (size - i >= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    if ((word & HIGH_BITS) != 0) {
      break;
    }
    i += 8;
  }
  while (i < size && bytes[i] < 0x80) {
    ++i;
  }
  return i;
}

// What starts at a byte of 0x80 or above: a well-formed sequence, or a maximal ill-formed subpart
// (at least one byte), and its length in bytes.
struct Sequence {
  bool well_formed;
  std::size_t length;
};

Sequence sequence_at(const unsigned char* bytes, std::size_t i, std::size_t size) {
  const unsigned char lead = bytes[i];
  // The allowed range of the second byte and the length of the whole sequence, as in the table
  // of well-formed UTF-8 byte sequences; every later byte is 80..BF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return {false, 1};  // 80..C1 and F5..FF never begin a sequence
  }
  if (i + 1 >= size || bytes[i + 1] < low || bytes[i + 1] > high) {
    return {false, 1};
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (i + k >= size || !is_continuation(bytes[i + k])) {
      return {false, k};
    }
  }
  return {true, length};
}

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t run_start = 0;  // start of the well-formed bytes not yet copied
  for (std::size_t i = ascii_run_end(data, 0, size); i < size; i = ascii_run_end(data, i, size)) {
    const Sequence sequence = sequence_at(data, i, size);
    if (!sequence.well_formed) {
      out.append(bytes.data() + run_start, i - run_start);
      out.append(REPLACEMENT_CHARACTER, 3);
      run_start = i + sequence.length;
    }
    i += sequence.length;
  }
  out.append(bytes.data() + run_start, size - run_start);
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

bool is_well_formed_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  for (std::size_t i = ascii_run_end(data, 0, size); i < size; i = ascii_run_end(data, i, size)) {
    const Sequence sequence = sequence_at(data, i, size);
    if (!sequence.well_formed) return false;
    i += sequence.length;
  }
  return true;
}

std::size_t well_formed_sequence_length(std::string_view bytes, std::size_t at) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (data[at] < 0x80) return 1;
  const Sequence sequence = sequence_at(data, at, bytes.size());
  return sequence.well_formed ? sequence.length : 0;
}

void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    count += is_continuation(static_cast<unsigned char>(c)) ? 0 : 1;
  }
  return count;
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      if (count == 0) {
        break;
      }
      --count;
    }
    ++i;
  }
  return text.substr(0, i);
}

}  // namespace corvanel

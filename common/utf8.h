#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanel {

// Decodes `bytes` as UTF-8 and returns the same text as well-formed UTF-8: every ill-formed
// sequence becomes U+FFFD, one for each maximal ill-formed subpart (the Unicode Standard's
// recommended practice). Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the result of decode_utf8_lossy(bytes) to `out`.
void append_utf8_lossy(std::string& out, std::string_view bytes);

// True when `bytes` is well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// are not).
bool is_well_formed_utf8(std::string_view bytes);

// The length of the well-formed UTF-8 sequence that starts at bytes[at] (1 for an ASCII byte),
// or 0 when the bytes there begin none. Requires at < bytes.size().
std::size_t well_formed_sequence_length(std::string_view bytes, std::size_t at);

// Appends the UTF-8 bytes of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// The number of code points in `text`, which must be well-formed UTF-8.
std::size_t code_point_count(std::string_view text);

// The first `count` code points of `text` (all of it when shorter); `text` must be well-formed.
std::string_view first_code_points(std::string_view text, std::size_t count);

}  // namespace corvanel

#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel::psx_sim {

// The faults psx-sim can put on the wire for tests: "#" placeholders, garbage lines and lines cut
// into pieces. Every function here only builds text; the server decides when to use them.

// `line` ("NAME=value") with every decimal digit of one field of its value replaced by "#", the
// way PSX marks a value it does not have ("Qs483=####;15;..." or "Qs562=b####;35000"). The field
// is number `field_index` modulo the number of ";"-separated fields. A line without "=" is
// returned unchanged.
std::string with_placeholder(std::string_view line, std::size_t field_index);

// One of a fixed set of lines that no reader should take for a value: unknown names, wrong letter
// case, too few fields, words where numbers belong, bytes that are not UTF-8, an empty line.
// Picks the line number `index` modulo the size of the set; the text lives for the process.
std::string_view garbage_line(std::size_t index);

// How many lines garbage_line() chooses from.
std::size_t garbage_line_count();

// Cuts `text`, a run of lines each ending in "\n", into pieces to be written separately: every
// line of two or more bytes (its "\n" counted) is cut once at a point strictly inside it, after
// its first byte and before its "\n" (so a cut may fall between "\r" and "\n"), chosen with
// `random`; a bare "\n" is not cut. The pieces, in order, concatenate to `text`, each is
// non-empty, and there is one more piece than there are cuts. An empty text gives no pieces.
std::vector<std::string> cut_lines(std::string_view text, std::minstd_rand& random);

}  // namespace corvanel::psx_sim

#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace corvanel::e2e {

// A JSON value as the tests read it: nlohmann/json's, objects keeping their members in the order
// written, since the payload's order is part of what is checked. Integers and numbers with a
// fraction or exponent stay apart (is_number_integer, is_number_float); get<double>() reads
// either.
using Json = nlohmann::ordered_json;

// Parses one complete JSON text as RFC 8259 has it (white space around it allowed): no leading
// zeros, no lone or reversed surrogates, strings of well-formed UTF-8, nothing after the value.
// Throws std::runtime_error, naming where and what, when the text is not.
Json parse_json(std::string_view text);

}  // namespace corvanel::e2e

#pragma once

#include <cstddef>
#include <string>

namespace corvanel {

// A stream of at least `bytes` bytes shaped like PSX's: mostly variables the bridge ignores
// (integers, short and long texts, hex-like bit fields), with the decoded position, air-data and
// ground-speed lines mixed in, every line ended by CR LF. The same bytes on every call.
std::string make_psx_stream(std::size_t bytes);

}  // namespace corvanel

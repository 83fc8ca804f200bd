#pragma once

#include <memory>
#include <optional>
#include <string>

#include "psx/find_psx.h"

namespace corvanel {

// The name of the cache file of the last address, in the cache folder.
constexpr const char* PSX_ADDRESS_CACHE_FILE = "psx-address";

// The cache of the last address as a file, PSX_ADDRESS_CACHE_FILE in `folder` (nothing: no
// cache, every read empty and every write failing with one line). Reading takes at most a few
// bytes and validates them (parse_cached_address); a missing file is no problem, an unreadable,
// empty or corrupt one is ignored with one line. Writing makes the folder (and its parents) when
// it is missing, writes a temporary file beside the cache file and renames it over that, so
// that a reader never sees half a file.
std::unique_ptr<PsxAddressCache> make_file_address_cache(std::optional<std::string> folder);

}  // namespace corvanel

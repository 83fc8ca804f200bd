#pragma once

#include <optional>
#include <string>

#include "console/failure_text.h"

namespace corvanel {

// The facts that differ between the product and its stand-in build for machines that are not
// Macs.

// True when the program may run on this operating system: Darwin for the product.
bool operating_system_supported();

// The system the program counts as running on, for what it says about failures: macOS for the
// product (which runs nowhere else). The stand-in says `other`, unless its environment holds
// CORVANEL_STANDIN_PLATFORM=macos, so that tests can see what the product says on macOS.
Platform running_platform();

// The folder of the program's cache (the address where PSX was last found): on macOS
// ~/Library/Caches/Corvanel; elsewhere $XDG_CACHE_HOME/corvanel when that is an absolute path,
// else ~/.cache/corvanel. Nothing when HOME is needed and not set.
std::optional<std::string> cache_folder();

// The file from which CoreFoundation is loaded.
extern const char* const COREFOUNDATION_PATH;

}  // namespace corvanel

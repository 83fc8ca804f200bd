#pragma once

namespace corvanel {

// The two facts that differ between the product and its stand-in build for machines that are
// not Macs.

// True when the program may run on this operating system: Darwin for the product.
bool operating_system_supported();

// The file from which CoreFoundation is loaded.
extern const char* const COREFOUNDATION_PATH;

}  // namespace corvanel

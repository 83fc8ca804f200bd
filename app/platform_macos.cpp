#include <sys/utsname.h>

#include <cstdlib>
#include <cstring>

#include "app/platform.h"

namespace corvanel {

bool operating_system_supported() {
  utsname system{};
  return uname(&system) == 0 && std::strcmp(system.sysname, "Darwin") == 0;
}

Platform running_platform() { return Platform::macos; }

std::optional<std::string> cache_folder() {
  const char* const home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home) + "/Library/Caches/Corvanel";
}

const char* const COREFOUNDATION_PATH =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

}  // namespace corvanel

#include <cstdlib>
#include <cstring>

#include "app/platform.h"

namespace corvanel {

// The stand-in build runs wherever it was built, against the stand-in library of its build tree.
bool operating_system_supported() { return true; }

// A test double's switch, read at each call: the product never reads it.
Platform running_platform() {
  const char* const platform = std::getenv("CORVANEL_STANDIN_PLATFORM");
  return platform != nullptr && std::strcmp(platform, "macos") == 0 ? Platform::macos : Platform::other;
}

// Where the XDG base directories put a user's caches.
std::optional<std::string> cache_folder() {
  const char* const xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/corvanel";
  const char* const home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return std::nullopt;
  return std::string(home) + "/.cache/corvanel";
}

const char* const COREFOUNDATION_PATH = CORVANEL_STANDIN_COREFOUNDATION_PATH;

}  // namespace corvanel

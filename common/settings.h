#pragma once

#include <algorithm>
#include <string_view>

// The build names the release; CMakeLists.txt (project VERSION) is its one source.
#ifndef CORVANEL_VERSION
#error "CORVANEL_VERSION must be defined by the build, e.g. -DCORVANEL_VERSION=\"1.0.0\""
#endif

namespace corvanel {

// The program's named settings. They are constants; the two effective endpoint settings,
// PSX_HOST and PSX_PORT, come from the command line (see app/command_line.h).

constexpr std::string_view DEFAULT_PSX_HOST = "127.0.0.1";
constexpr int DEFAULT_PSX_PORT = 10747;
constexpr std::string_view SIMULATOR_FAMILY = "XP12";
// The release, "major.minor.patch", as "corvanel --version" prints it.
constexpr std::string_view RELEASE_VERSION = CORVANEL_VERSION;
static_assert(std::count(RELEASE_VERSION.begin(), RELEASE_VERSION.end(), '.') == 2,
              "the release is major.minor.patch");
// The version in the title of the connection panel: the release's major and minor numbers.
constexpr std::string_view VERSION = RELEASE_VERSION.substr(0, RELEASE_VERSION.rfind('.'));
constexpr std::string_view AUTHOR = "Halvorne";
// The least time between two posts, in seconds on the monotonic clock.
constexpr double ZEDODOR_UPDATE_INTERVAL = 0.5;
// The pause after a failed connection attempt and after a lost connection, in seconds.
constexpr double RETRY_INTERVAL_SECONDS = 2.0;

}  // namespace corvanel

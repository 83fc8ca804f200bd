#pragma once

#include <string_view>

namespace corvanel {

// The program's named settings. They are constants; the two effective endpoint settings,
// PSX_HOST and PSX_PORT, come from the command line (see app/command_line.h).

constexpr std::string_view DEFAULT_PSX_HOST = "127.0.0.1";
constexpr int DEFAULT_PSX_PORT = 10747;
constexpr std::string_view SIMULATOR_FAMILY = "XP12";
constexpr std::string_view VERSION = "1.0";
constexpr std::string_view AUTHOR = "Halvorne";
// The least time between two posts, in seconds on the monotonic clock.
constexpr double ZEDODOR_UPDATE_INTERVAL = 0.5;
// The pause after a failed connection attempt and after a lost connection, in seconds.
constexpr double RETRY_INTERVAL_SECONDS = 2.0;

}  // namespace corvanel

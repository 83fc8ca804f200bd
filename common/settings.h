#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

// The build names the release; CMakeLists.txt (project VERSION) is its one source.
#ifndef CORVANEL_VERSION
#error "CORVANEL_VERSION must be defined by the build, e.g. -DCORVANEL_VERSION=\"1.0.0\""
#endif

namespace corvanel {

// The program's named settings. They are constants; the two effective endpoint settings,
// PSX_HOST and PSX_PORT, come from the command line (see app/command_line.h).

constexpr std::string_view DEFAULT_PSX_HOST = "127.0.0.1";
// The PSX host that asks the program to find PSX by itself (on this Mac, then at the address where
// it was last found, then on the Mac's private networks) rather than naming a host.
constexpr std::string_view PSX_HOST_SEARCH = "auto";
constexpr int DEFAULT_PSX_PORT = 10747;
constexpr std::string_view SIMULATOR_FAMILY = "XP12";
// The release, "major.minor.patch", as "corvanel --version" prints it.
constexpr std::string_view RELEASE_VERSION = CORVANEL_VERSION;
static_assert(std::count(RELEASE_VERSION.begin(), RELEASE_VERSION.end(), '.') == 2,
              "the release is major.minor.patch");
// The version in the title of the connection panel ("Corvanel macOS v1.0"). It is a fixed part
// of the title, not the release: "corvanel --version" prints the release.
constexpr std::string_view VERSION = "1.0";
constexpr std::string_view AUTHOR = "Halvorne";
// The least time between two posts, in seconds on the monotonic clock.
constexpr double ZEDODOR_UPDATE_INTERVAL = 0.5;
// The pause after a failed connection attempt and after a lost connection, in seconds.
constexpr double RETRY_INTERVAL_SECONDS = 2.0;
// With host "auto": how long attempts at the address where PSX was found may fail before PSX is
// looked for again, in seconds.
constexpr double PSX_KNOWN_ADDRESS_GRACE_SECONDS = 10.0;
// With host "auto": how long after a search that found nothing the next one begins, in seconds.
constexpr double PSX_SEARCH_AGAIN_SECONDS = 30.0;

// The outputs to EFB apps (--efb, --xgps).
// The UDP port of GDL90 when --efb names none, and that of the XGPS text when --xgps names none.
constexpr int DEFAULT_EFB_GDL90_PORT = 4000;
constexpr int DEFAULT_XGPS_PORT = 49002;
// The UDP port on which ForeFlight and other apps announce themselves (--efb auto listens there,
// sharing it), and how often they do while they are in front.
constexpr int EFB_DISCOVERY_PORT = 63093;
constexpr double EFB_ANNOUNCEMENT_INTERVAL_SECONDS = 5.0;
// The longest announcement read; longer datagrams are ignored.
constexpr std::size_t EFB_ANNOUNCEMENT_LIMIT_BYTES = 1024;
// The most apps sent to through discovery, and how long one stays without announcing itself.
constexpr std::size_t EFB_DISCOVERED_TARGET_LIMIT = 8;
constexpr double EFB_TARGET_TIMEOUT_SECONDS = 30.0;
// The time between two heartbeats (with the device's identification), and between two XGPS
// position lines, in seconds.
constexpr double EFB_HEARTBEAT_INTERVAL_SECONDS = 1.0;
constexpr double XGPS_POSITION_INTERVAL_SECONDS = 1.0;
// The callsign in the ownship report when --callsign is not given.
constexpr std::string_view DEFAULT_EFB_CALLSIGN = "PSX";
// How the device names itself to the apps: the GDL90 identification and the XGPS/XATT lines.
constexpr std::string_view EFB_DEVICE_NAME = "Corvanel";
constexpr std::string_view EFB_DEVICE_LONG_NAME = "Corvanel for PSX";

}  // namespace corvanel

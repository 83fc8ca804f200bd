#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/search_networks.h"

namespace corvanel {

// What the panels and the event log say of a search for PSX (host "auto").

// The PSX row while `step` is asked, `done` of its addresses answered or given up:
// "Looking for PSX on this Mac", "Looking for PSX at 192.168.1.37",
// "Looking for PSX: 192.168.1.0/24, 96 of 254".
std::string searching_status(const SearchStep& step, std::size_t done);

// The log line after a search of `steps` that found nothing: "No PSX on this Mac or
// 192.168.1.0/24 (254 addresses); looking again in 30 s", every step named, a network cut to its
// first addresses said to be ("the first 1,024 of 65,533 addresses"), and when no network was
// searched, that there was none.
std::string nothing_found_event(const std::vector<SearchStep>& steps);

// The PSX row after a search that found nothing.
std::string nothing_found_status();

// The log line when PSX is found at `address`: "PSX found at 192.168.1.52 (was 192.168.1.37)",
// without the part in brackets when it was never found before (`previous` empty).
std::string psx_found_event(std::uint32_t address, std::optional<std::uint32_t> previous);

// The log line when PSX answered at more addresses than the one taken: "PSX also answered at
// 192.168.1.20, 192.168.1.21 (kept 192.168.1.52)".
std::string also_answered_event(const std::vector<std::uint32_t>& others, std::uint32_t kept);

// "Connected (" + host:port + ", found on the network)".
std::string psx_found_connected_status(std::string_view host, int port);

// `count` in decimal with a comma between each group of three digits ("65,533").
std::string grouped_count(std::size_t count);

}  // namespace corvanel

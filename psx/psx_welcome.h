#pragma once

#include <cstddef>
#include <string_view>

namespace corvanel {

// The first bytes a peer sends tell whether it is PSX: its main server (and its routers) greet
// a new client with "id=" and the client's number, on a line of its own.

// The most bytes a welcome line may take before its line feed; more is not PSX.
constexpr std::size_t PSX_WELCOME_LIMIT_BYTES = 32;

enum class WelcomeVerdict { psx, not_psx, incomplete };

// What `received`, the first bytes from a peer, says: psx when its first line (ended by a line
// feed, a carriage return before it allowed) is "id=" followed by 1 to 9 digits; not_psx as soon
// as the bytes can no longer begin such a line (or no line feed came within
// PSX_WELCOME_LIMIT_BYTES); incomplete while they still can.
WelcomeVerdict psx_welcome_verdict(std::string_view received);

}  // namespace corvanel

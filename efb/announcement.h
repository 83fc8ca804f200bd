#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvanel {

// The longest app name kept from an announcement, in code points; a longer one is cut there.
constexpr std::size_t EFB_APP_NAME_LIMIT = 32;

// What an EFB app's discovery announcement says.
struct Announcement {
  int gdl90_port = 0;  // where it takes GDL90
  std::string app;     // its "App" text, well-formed UTF-8, cut to EFB_APP_NAME_LIMIT; empty without one
  bool operator==(const Announcement&) const = default;
};

// What `datagram` announces, when it is an EFB app's discovery announcement: at most
// EFB_ANNOUNCEMENT_LIMIT_BYTES of JSON, as strictly as read_strict_json reads it, holding one
// object whose member "GDL90" is an object with a whole-number member "port" from 1 to 65535,
// and whose member "App", when present, is a text ({"App":"ForeFlight","GDL90":{"port":4000}}).
// Other members are ignored. Anything else gives nothing; never fails. The sender's address is
// never taken from the text.
std::optional<Announcement> read_announcement(std::string_view datagram);

}  // namespace corvanel

#pragma once

#include <optional>
#include <string_view>

namespace corvanel {

// The GDL90 port that `datagram` announces, when it is an EFB app's discovery announcement: at
// most EFB_ANNOUNCEMENT_LIMIT_BYTES of JSON, as strictly as read_strict_json reads it, holding one object whose member "GDL90" is an
// object with a whole-number member "port" from 1 to 65535, and whose member "App", when
// present, is a text ({"App":"ForeFlight","GDL90":{"port":4000}}). Other members are ignored.
// Anything else gives nothing; never fails. The sender's address is never taken from the text.
std::optional<int> announced_gdl90_port(std::string_view datagram);

}  // namespace corvanel

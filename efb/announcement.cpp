#include "efb/announcement.h"

#include <nlohmann/json.hpp>

#include "common/settings.h"

namespace corvanel {

std::optional<int> announced_gdl90_port(std::string_view datagram) {
  if (datagram.size() > EFB_ANNOUNCEMENT_LIMIT_BYTES) return std::nullopt;
  // The parser would take a zero byte for the end of the text and ignore what follows.
  if (datagram.find('\0') != std::string_view::npos) return std::nullopt;
  const nlohmann::json document =
      nlohmann::json::parse(datagram.begin(), datagram.end(), nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  const auto app = document.find("App");
  if (app != document.end() && !app->is_string()) return std::nullopt;
  const auto gdl90 = document.find("GDL90");
  if (gdl90 == document.end() || !gdl90->is_object()) return std::nullopt;
  const auto port = gdl90->find("port");
  if (port == gdl90->end() || !port->is_number_integer()) return std::nullopt;
  // A negative number is stored signed, a large one unsigned; both are checked as they are.
  if (port->is_number_unsigned()) {
    const auto value = port->get<std::uint64_t>();
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
  }
  const auto value = port->get<std::int64_t>();
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace corvanel

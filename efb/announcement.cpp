#include "efb/announcement.h"

#include "common/settings.h"
#include "common/strict_json.h"

namespace corvanel {

std::optional<int> announced_gdl90_port(std::string_view datagram) {
  if (datagram.size() > EFB_ANNOUNCEMENT_LIMIT_BYTES) return std::nullopt;
  const std::optional<StrictJsonValue> document = read_strict_json(datagram);
  if (!document || document->kind != StrictJsonValue::Kind::object) return std::nullopt;
  const StrictJsonValue* app = document->find("App");
  if (app != nullptr && app->kind != StrictJsonValue::Kind::string) return std::nullopt;
  const StrictJsonValue* gdl90 = document->find("GDL90");
  if (gdl90 == nullptr || gdl90->kind != StrictJsonValue::Kind::object) return std::nullopt;
  const StrictJsonValue* port = gdl90->find("port");
  if (port == nullptr) return std::nullopt;
  const std::optional<long long> value = port->whole_number();
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace corvanel

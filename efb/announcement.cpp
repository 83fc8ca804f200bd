#include "efb/announcement.h"

#include "common/settings.h"
#include "common/strict_json.h"
#include "common/utf8.h"

namespace corvanel {

std::optional<Announcement> read_announcement(std::string_view datagram) {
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
  return Announcement{static_cast<int>(*value),
                      app ? std::string(first_code_points(app->text, EFB_APP_NAME_LIMIT)) : std::string()};
}

}  // namespace corvanel

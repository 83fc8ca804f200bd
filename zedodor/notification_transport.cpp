#include "zedodor/notification_transport.h"

#include <string>

namespace corvanel {

CFTypeRef make_cf_string(const CoreFoundationApi& api, std::string_view text) {
  const std::string bytes(text);
  CFTypeRef string = api.CFStringCreateWithCString(nullptr, bytes.c_str(), CFStringEncodingUTF8);
  if (string == nullptr) throw TransportError("Cannot create macOS CoreFoundation string.");
  return string;
}

ZedOdorNotificationTransport::ZedOdorNotificationTransport(const CoreFoundationApi& api)
    : api_(api) {
  center = api_.CFNotificationCenterGetDistributedCenter();
  if (center == nullptr) {
    throw TransportError("Cannot open macOS distributed notification center.");
  }
  notification_name = make_cf_string(api_, NOTIFICATION_NAME);
  try {
    user_info_key = make_cf_string(api_, USER_INFO_KEY);
  } catch (...) {
    close();
    throw;
  }
}

ZedOdorNotificationTransport::~ZedOdorNotificationTransport() { close(); }

void ZedOdorNotificationTransport::write_json(const PayloadDocument& payload) {
  const std::string text = compact_json_text(payload);
  CFTypeRef payload_string = make_cf_string(api_, text);
  CFTypeRef user_info = api_.CFDictionaryCreateMutable(nullptr, 1, api_.CF_TYPE_KEY_CALLBACKS,
                                                       api_.CF_TYPE_VALUE_CALLBACKS);
  if (user_info == nullptr) {
    api_.CFRelease(payload_string);
    throw TransportError("Cannot create macOS notification dictionary.");
  }
  // The two calls below report nothing; the releases follow whatever happens in them.
  struct ReleaseOnExit {
    const CoreFoundationApi& api;
    CFTypeRef dictionary;
    CFTypeRef string;
    ~ReleaseOnExit() {
      api.CFRelease(dictionary);
      api.CFRelease(string);
    }
  } release{api_, user_info, payload_string};
  api_.CFDictionarySetValue(user_info, user_info_key, payload_string);
  api_.CFNotificationCenterPostNotification(center, notification_name, nullptr, user_info, 1);
}

void ZedOdorNotificationTransport::close() {
  if (notification_name != nullptr) {
    api_.CFRelease(notification_name);
    notification_name = nullptr;
  }
  if (user_info_key != nullptr) {
    api_.CFRelease(user_info_key);
    user_info_key = nullptr;
  }
}

}  // namespace corvanel

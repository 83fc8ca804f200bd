#pragma once

#include <stdexcept>
#include <string_view>

#include "zedodor/corefoundation.h"
#include "zedodor/payload.h"

namespace corvanel {

// A failure reported by CoreFoundation; its message is the text shown to the user.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Returns a new CoreFoundation string with the characters of `text` (UTF-8), owned by the
// caller, who releases it with CFRelease. Throws TransportError("Cannot create macOS
// CoreFoundation string.") when CoreFoundation returns null.
CFTypeRef make_cf_string(const CoreFoundationApi& api, std::string_view text);

// Posts payloads to ZedOdor through the distributed notification center. Holds the center (never
// released) and the notification name and user-info key strings (released by close). Not
// copyable; use on one thread.
class ZedOdorNotificationTransport {
 public:
  static constexpr std::string_view NOTIFICATION_NAME = "com.navigraph.zedodor.notification";
  static constexpr std::string_view USER_INFO_KEY = "plugin.postback";

  // Obtains the center and creates the two name strings. Throws TransportError("Cannot open
  // macOS distributed notification center.") when the center is null, or make_cf_string's error;
  // a name string made before a failure is released. `api` must outlive the transport.
  explicit ZedOdorNotificationTransport(const CoreFoundationApi& api);
  ~ZedOdorNotificationTransport();
  ZedOdorNotificationTransport(const ZedOdorNotificationTransport&) = delete;
  ZedOdorNotificationTransport& operator=(const ZedOdorNotificationTransport&) = delete;

  // Writes `payload` as compact JSON text and posts it under USER_INFO_KEY, deliver immediately,
  // no object. Creates one string and one dictionary per call and releases both, the dictionary
  // first, before returning or failing. Throws TransportError("Cannot create macOS CoreFoundation
  // string.") or TransportError("Cannot create macOS notification dictionary."). Must not be
  // called after close.
  void write_json(const PayloadDocument& payload);

  // Releases the two name strings; a second call does nothing. The center is never released.
  void close();

 private:
  const CoreFoundationApi& api_;
  CFTypeRef center = nullptr;
  CFTypeRef notification_name = nullptr;
  CFTypeRef user_info_key = nullptr;
};

}  // namespace corvanel

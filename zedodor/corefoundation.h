#pragma once

#include <cstdint>
#include <string>

namespace corvanel {

// The few CoreFoundation entry points the transport uses, declared by us from what passes
// through them: every object is an untyped pointer-sized reference (null for none), counts are
// signed longs, the deliver-immediately flag is a one-byte boolean.
using CFTypeRef = const void*;
using CFIndex = long;
using CFStringEncoding = std::uint32_t;
using CFBoolean = unsigned char;

constexpr CFStringEncoding CFStringEncodingUTF8 = 0x08000100;

struct CoreFoundationApi {
  CFTypeRef (*CFStringCreateWithCString)(CFTypeRef allocator, const char* text,
                                         CFStringEncoding encoding) = nullptr;
  CFTypeRef (*CFDictionaryCreateMutable)(CFTypeRef allocator, CFIndex capacity,
                                         const void* key_callbacks,
                                         const void* value_callbacks) = nullptr;
  void (*CFDictionarySetValue)(CFTypeRef dictionary, CFTypeRef key, CFTypeRef value) = nullptr;
  CFTypeRef (*CFNotificationCenterGetDistributedCenter)() = nullptr;
  void (*CFNotificationCenterPostNotification)(CFTypeRef center, CFTypeRef name, CFTypeRef object,
                                               CFTypeRef user_info,
                                               CFBoolean deliver_immediately) = nullptr;
  void (*CFRelease)(CFTypeRef reference) = nullptr;
  // Addresses of the framework's kCFTypeDictionaryKeyCallBacks and
  // kCFTypeDictionaryValueCallBacks; the structures themselves are never read here.
  const void* CF_TYPE_KEY_CALLBACKS = nullptr;
  const void* CF_TYPE_VALUE_CALLBACKS = nullptr;
};

// Loads the framework at `path` with dlopen and binds the six functions and two constants by
// name. Throws std::runtime_error with the loader's own message when anything is missing. The
// framework stays loaded for the life of the process.
CoreFoundationApi bind_corefoundation(const std::string& path);

}  // namespace corvanel

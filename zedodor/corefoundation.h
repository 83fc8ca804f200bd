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

// What observing the distributed center takes besides the calls above, declared by us from
// Apple's CoreFoundation reference: the center calls a plain C function for each notification;
// what it passes to that function belongs to the center and is valid only during the call
// (nothing is released by the observer); values read out of a dictionary are not owned either.
using CFTypeID = unsigned long;
using CFTimeInterval = double;
using CFNotificationSuspensionBehavior = CFIndex;

// The registration's suspension behaviour: notifications are delivered at once, also while the
// observing program is in the background.
constexpr CFNotificationSuspensionBehavior CFNotificationSuspensionBehaviorDeliverImmediately = 4;
// What CFRunLoopRunInMode returns when the mode has no source or timer to wait for.
constexpr std::int32_t kCFRunLoopRunFinished = 1;
// What CFStringGetMaximumSizeForEncoding returns when the size would overflow a CFIndex.
constexpr CFIndex kCFNotFound = -1;

// Called on the observing thread, inside CFRunLoopRunInMode, once per matching notification.
using CFNotificationCallback = void (*)(CFTypeRef center, void* observer, CFTypeRef name,
                                        const void* object, CFTypeRef user_info);

struct CoreFoundationObserverApi {
  CFTypeRef (*CFNotificationCenterGetDistributedCenter)() = nullptr;
  // `observer` only identifies the registration and comes back to `callback`; a null `name`
  // would match every name, a null `object` every sender.
  void (*CFNotificationCenterAddObserver)(CFTypeRef center, const void* observer,
                                          CFNotificationCallback callback, CFTypeRef name,
                                          const void* object,
                                          CFNotificationSuspensionBehavior behavior) = nullptr;
  void (*CFNotificationCenterRemoveEveryObserver)(CFTypeRef center, const void* observer) = nullptr;
  CFTypeRef (*CFStringCreateWithCString)(CFTypeRef allocator, const char* text,
                                         CFStringEncoding encoding) = nullptr;
  void (*CFRelease)(CFTypeRef reference) = nullptr;
  // The value under `key`, not owned by the caller, or null when there is none.
  CFTypeRef (*CFDictionaryGetValue)(CFTypeRef dictionary, const void* key) = nullptr;
  CFTypeID (*CFGetTypeID)(CFTypeRef reference) = nullptr;
  CFTypeID (*CFStringGetTypeID)() = nullptr;
  // The length in UTF-16 code units.
  CFIndex (*CFStringGetLength)(CFTypeRef string) = nullptr;
  // The most bytes `length` UTF-16 units can take in `encoding`, without the terminating zero;
  // kCFNotFound on overflow.
  CFIndex (*CFStringGetMaximumSizeForEncoding)(CFIndex length, CFStringEncoding encoding) = nullptr;
  // Copies the characters, converted, and a terminating zero into `buffer` of `size` bytes;
  // false when they do not fit or cannot be converted.
  CFBoolean (*CFStringGetCString)(CFTypeRef string, char* buffer, CFIndex size,
                                  CFStringEncoding encoding) = nullptr;
  // Runs the calling thread's run loop in `mode` for at most `seconds`, delivering what arrives;
  // returns after the first source handled when `return_after_source_handled` is true, and
  // kCFRunLoopRunFinished at once when the mode has nothing to wait for.
  std::int32_t (*CFRunLoopRunInMode)(CFTypeRef mode, CFTimeInterval seconds,
                                     CFBoolean return_after_source_handled) = nullptr;
  // The value of the framework's kCFRunLoopDefaultMode, a string owned by the framework.
  CFTypeRef CF_RUN_LOOP_DEFAULT_MODE = nullptr;
};

// Loads the framework at `path` like bind_corefoundation and binds the calls an observer makes.
// Throws std::runtime_error with the loader's own message when anything is missing.
CoreFoundationObserverApi bind_corefoundation_observer(const std::string& path);

}  // namespace corvanel

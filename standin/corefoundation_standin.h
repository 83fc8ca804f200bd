#pragma once

// The stand-in CoreFoundation: the few CoreFoundation calls that Corvanel makes, exported with
// C linkage from libcorefoundation-standin, so that the program and its tests run on machines
// that are not Macs. These declarations are our own, written from what Corvanel passes; they
// only share names and argument kinds with the real framework.
//
// References are opaque, pointer-sized and never null for a live object. Each object the library
// creates gets the next small id, from 1 upwards, the center included; the log names objects by
// id. Every call is safe with any argument: a reference that is not live is reported in the log
// and otherwise ignored, never read through. Calls may come from any thread. See
// standin/README.md for the log and for failure injection.

#include <cstdint>

#if defined(__GNUC__)
#define CF_STANDIN_EXPORT __attribute__((visibility("default")))
#else
#define CF_STANDIN_EXPORT
#endif

extern "C" {

// The shape of the two exported callback constants. Callers use only their addresses; the
// fields are all zero and nobody reads them.
struct StandinDictionaryCallBacks {
  long version;
  const void* slots[5];
};

// Pass the address of this as the key callbacks of CFDictionaryCreateMutable to make the
// dictionary hold a reference of its own to every key and compare string keys by their text.
CF_STANDIN_EXPORT extern const StandinDictionaryCallBacks kCFTypeDictionaryKeyCallBacks;

// Pass the address of this as the value callbacks of CFDictionaryCreateMutable to make the
// dictionary hold a reference of its own to every value.
CF_STANDIN_EXPORT extern const StandinDictionaryCallBacks kCFTypeDictionaryValueCallBacks;

// Returns a new string with the characters of the zero-terminated `text`, owned by the caller
// (reference count 1), or null when `text` is null, `encoding` is not 134217984 (UTF-8), the
// bytes are not well-formed UTF-8, or the call was made to fail. `allocator` is ignored.
CF_STANDIN_EXPORT const void* CFStringCreateWithCString(const void* allocator, const char* text,
                                                  std::uint32_t encoding);

// Returns a new, empty dictionary owned by the caller (reference count 1), or null when the
// call was made to fail. Keys are retained and compared by content when `key_callbacks` is
// &kCFTypeDictionaryKeyCallBacks, values retained when `value_callbacks` is
// &kCFTypeDictionaryValueCallBacks; with any other callbacks entries are held without a
// reference and keys compared by identity. `allocator` and `capacity` are only logged.
CF_STANDIN_EXPORT const void* CFDictionaryCreateMutable(const void* allocator, long capacity,
                                                  const void* key_callbacks,
                                                  const void* value_callbacks);

// Puts `value` under `key` in `dictionary`, retaining as the dictionary's callbacks say. An
// equal key already present keeps its key object and has its value replaced; the old value is
// released. All three must be live references, `dictionary` a dictionary; otherwise nothing
// changes.
CF_STANDIN_EXPORT void CFDictionarySetValue(const void* dictionary, const void* key, const void* value);

// Returns the distributed notification center, not owned by the caller: created on the first
// call, the same reference afterwards, never freed. Null when the call was made to fail.
CF_STANDIN_EXPORT const void* CFNotificationCenterGetDistributedCenter(void);

// Posts nothing anywhere: logs the notification `name` (a string), `object`, the string entries
// of `user_info` (a dictionary or null) and `deliver_immediately` (non-zero is true). Nothing is
// retained or released.
CF_STANDIN_EXPORT void CFNotificationCenterPostNotification(const void* center, const void* name,
                                                            const void* object, const void* user_info,
                                                            unsigned char deliver_immediately);

// Drops one reference to `reference`; a string or dictionary is freed when its count reaches
// zero, and a freed dictionary releases what it retained. Releasing the center is logged and
// changes nothing (the center lives as long as the process). A reference that is not live is
// logged as an error and otherwise ignored.
CF_STANDIN_EXPORT void CFRelease(const void* reference);

}  // extern "C"

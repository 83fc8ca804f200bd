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

// Logs the notification `name` (a string), `object`, the string entries of `user_info` (a
// dictionary or null) and `deliver_immediately` (non-zero is true), then delivers the name and
// those entries to every observing process of this user (see standin/README.md). Nothing is
// retained or released.
CF_STANDIN_EXPORT void CFNotificationCenterPostNotification(const void* center, const void* name,
                                                            const void* object, const void* user_info,
                                                            unsigned char deliver_immediately);

// Drops one reference to `reference`; a string or dictionary is freed when its count reaches
// zero, and a freed dictionary releases what it retained. Releasing the center is logged and
// changes nothing (the center lives as long as the process). A reference that is not live is
// logged as an error and otherwise ignored.
CF_STANDIN_EXPORT void CFRelease(const void* reference);

// The callback an observer registers; called from CFRunLoopRunInMode on the observing thread with
// the center, the observer as registered, the name string, null, and a dictionary of the
// notification's string entries. Name and dictionary belong to the library and are released
// after the callback returns.
typedef void (*StandinNotificationCallback)(const void* center, void* observer, const void* name,
                                            const void* object, const void* user_info);

// Registers `callback` for notifications named like the string `name` (null: any name) from the
// distributed center, binding this process's observer socket on the first registration. `object`
// must be null; `suspension_behavior` is only logged. A failure (a folder that is not private, a
// socket that cannot be bound) is logged as an error and reported on standard error.
CF_STANDIN_EXPORT void CFNotificationCenterAddObserver(const void* center, const void* observer,
                                                       StandinNotificationCallback callback,
                                                       const void* name, const void* object,
                                                       long suspension_behavior);

// Drops every registration of `observer`; the socket goes with the last registration.
CF_STANDIN_EXPORT void CFNotificationCenterRemoveEveryObserver(const void* center, const void* observer);

// The value under a key equal to `key` in `dictionary`, not retained for the caller; null when
// there is none or either reference is not live.
CF_STANDIN_EXPORT const void* CFDictionaryGetValue(const void* dictionary, const void* key);

// The type of a live object: CFStringGetTypeID() for strings; another number for dictionaries
// and the center; 0 for what is not a live reference.
CF_STANDIN_EXPORT unsigned long CFGetTypeID(const void* reference);
CF_STANDIN_EXPORT unsigned long CFStringGetTypeID(void);

// The length of a string in UTF-16 code units; 0 for what is not a live string.
CF_STANDIN_EXPORT long CFStringGetLength(const void* string);

// The most bytes `length` UTF-16 units take in UTF-8 (3 each), without the terminating zero; -1
// for another encoding, a negative length, or when the product would overflow.
CF_STANDIN_EXPORT long CFStringGetMaximumSizeForEncoding(long length, std::uint32_t encoding);

// Copies a string's UTF-8 bytes and a terminating zero into `buffer` of `size` bytes and returns
// 1; returns 0, copying nothing, when they do not fit, the encoding is not UTF-8 or `string` is
// not a live string.
CF_STANDIN_EXPORT unsigned char CFStringGetCString(const void* string, char* buffer, long size,
                                                   std::uint32_t encoding);

// The mode CFRunLoopRunInMode accepts: a reference of its own, no object of the library.
CF_STANDIN_EXPORT extern const void* const kCFRunLoopDefaultMode;

// Waits at most `seconds` for notifications to this process's observers and delivers them, one
// callback per registration whose name matches; returns 4 after the first one when
// `return_after_source_handled` is non-zero, 3 when the time ran out, and 1 at once when there
// is no observer socket or `mode` is not kCFRunLoopDefaultMode.
CF_STANDIN_EXPORT std::int32_t CFRunLoopRunInMode(const void* mode, double seconds,
                                                  unsigned char return_after_source_handled);

}  // extern "C"

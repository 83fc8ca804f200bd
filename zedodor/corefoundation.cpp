#include "zedodor/corefoundation.h"

#include <dlfcn.h>

#include <stdexcept>

namespace corvanel {
namespace {

std::string loader_error() {
  const char* message = dlerror();
  return message != nullptr ? message : "unknown dynamic loader failure";
}

void* bind_symbol(void* framework, const char* name) {
  dlerror();
  void* address = dlsym(framework, name);
  if (address == nullptr) throw std::runtime_error(loader_error());
  return address;
}

template <typename Function>
void bind_function(void* framework, const char* name, Function& slot) {
  slot = reinterpret_cast<Function>(bind_symbol(framework, name));
}

void* load_framework(const std::string& path) {
  void* framework = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (framework == nullptr) throw std::runtime_error(loader_error());
  return framework;
}

}  // namespace

CoreFoundationApi bind_corefoundation(const std::string& path) {
  void* framework = load_framework(path);
  CoreFoundationApi api;
  bind_function(framework, "CFStringCreateWithCString", api.CFStringCreateWithCString);
  bind_function(framework, "CFDictionaryCreateMutable", api.CFDictionaryCreateMutable);
  bind_function(framework, "CFDictionarySetValue", api.CFDictionarySetValue);
  bind_function(framework, "CFNotificationCenterGetDistributedCenter",
                api.CFNotificationCenterGetDistributedCenter);
  bind_function(framework, "CFNotificationCenterPostNotification",
                api.CFNotificationCenterPostNotification);
  bind_function(framework, "CFRelease", api.CFRelease);
  api.CF_TYPE_KEY_CALLBACKS = bind_symbol(framework, "kCFTypeDictionaryKeyCallBacks");
  api.CF_TYPE_VALUE_CALLBACKS = bind_symbol(framework, "kCFTypeDictionaryValueCallBacks");
  return api;
}

CoreFoundationObserverApi bind_corefoundation_observer(const std::string& path) {
  void* framework = load_framework(path);
  CoreFoundationObserverApi api;
  bind_function(framework, "CFNotificationCenterGetDistributedCenter",
                api.CFNotificationCenterGetDistributedCenter);
  bind_function(framework, "CFNotificationCenterAddObserver", api.CFNotificationCenterAddObserver);
  bind_function(framework, "CFNotificationCenterRemoveEveryObserver",
                api.CFNotificationCenterRemoveEveryObserver);
  bind_function(framework, "CFStringCreateWithCString", api.CFStringCreateWithCString);
  bind_function(framework, "CFRelease", api.CFRelease);
  bind_function(framework, "CFDictionaryGetValue", api.CFDictionaryGetValue);
  bind_function(framework, "CFGetTypeID", api.CFGetTypeID);
  bind_function(framework, "CFStringGetTypeID", api.CFStringGetTypeID);
  bind_function(framework, "CFStringGetLength", api.CFStringGetLength);
  bind_function(framework, "CFStringGetMaximumSizeForEncoding", api.CFStringGetMaximumSizeForEncoding);
  bind_function(framework, "CFStringGetCString", api.CFStringGetCString);
  bind_function(framework, "CFRunLoopRunInMode", api.CFRunLoopRunInMode);
  // kCFRunLoopDefaultMode is a variable holding the mode string: its value is read once.
  api.CF_RUN_LOOP_DEFAULT_MODE = *static_cast<const CFTypeRef*>(bind_symbol(framework, "kCFRunLoopDefaultMode"));
  return api;
}

}  // namespace corvanel

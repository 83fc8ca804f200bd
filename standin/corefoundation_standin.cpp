#include "standin/corefoundation_standin.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/utf8.h"
#include "standin/notification_delivery.h"

const StandinDictionaryCallBacks kCFTypeDictionaryKeyCallBacks = {0, {}};
const StandinDictionaryCallBacks kCFTypeDictionaryValueCallBacks = {0, {}};

namespace {
// The run loop mode is told apart by its address; it is not an object of the library.
const char RUN_LOOP_DEFAULT_MODE_TAG = 0;
}  // namespace
const void* const kCFRunLoopDefaultMode = &RUN_LOOP_DEFAULT_MODE_TAG;

namespace corvanel {
namespace {

constexpr std::uint32_t UTF8_ENCODING = 134217984;  // 0x08000100

// What CFGetTypeID answers for each kind of object.
constexpr unsigned long STRING_TYPE_ID = 7;
constexpr unsigned long DICTIONARY_TYPE_ID = 18;
constexpr unsigned long CENTER_TYPE_ID = 49;

// What CFRunLoopRunInMode returns.
constexpr std::int32_t RUN_FINISHED = 1;
constexpr std::int32_t RUN_TIMED_OUT = 3;
constexpr std::int32_t RUN_HANDLED_SOURCE = 4;

// References handed out are not addresses: object n is the value n * REFERENCE_STRIDE. Ids are
// never reused, so a stale reference can never be taken for a newer object.
constexpr std::uintptr_t REFERENCE_STRIDE = 16;

void* reference_of(long id) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id) * REFERENCE_STRIDE);
}

// `text` as a JSON string: quoted, with \" and \\, control characters as \u00xx, well-formed
// UTF-8 kept as it is and every ill-formed byte written as \ufffd.
std::string json_string(std::string_view text) {
  static const char HEX[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++at;
    } else if (c < 0x20) {
      out += "\\u00";
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
      ++at;
    } else if (const std::size_t length = well_formed_sequence_length(text, at); length == 0) {
      out += "\\ufffd";
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  out += '"';
  return out;
}

std::string json_reference(std::optional<long> id) {
  return id ? std::to_string(*id) : "null";
}

double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One log line, built member by member; `finish` adds the clock reading "t" last.
class LogLine {
 public:
  // Appends the member `name` with `json_value`, which must already be JSON text.
  LogLine& add(std::string_view name, std::string_view json_value) {
    if (text_.size() > 1) text_ += ',';
    text_ += json_string(name);
    text_ += ':';
    text_ += json_value;
    return *this;
  }

  // The whole line: the members, "t" with the CLOCK_MONOTONIC reading, the closing brace and
  // a newline.
  std::string finish() const {
    std::string line = text_;
    line += ",\"t\":";
    line += fmt::format("{}", monotonic_seconds());
    line += "}\n";
    return line;
  }

 private:
  std::string text_ = "{";
};

LogLine call_line(std::string_view call) {
  LogLine line;
  line.add("call", json_string(call));
  return line;
}

enum class Kind { CENTER, STRING, DICTIONARY };

struct Entry {
  long key_id;
  long value_id;
};

struct Object {
  Kind kind;
  long reference_count = 1;
  std::string text{};               // strings: the characters, UTF-8
  bool retains_keys = false;        // dictionaries: made with the type key callbacks
  bool retains_values = false;      // dictionaries: made with the type value callbacks
  std::vector<Entry> entries{};     // dictionaries: in the order the keys were first set
};

// The whole library: the live objects, the failure plan and the log. One instance lives for as
// long as the library is loaded; its destructor writes the exit record and frees everything.
class Library {
 public:
  Library() {
    if (const char* path = std::getenv("CF_STANDIN_LOG"); path != nullptr && *path != '\0') {
      log_fd_ = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
      if (log_fd_ < 0) {
        std::fprintf(stderr, "corefoundation-standin: cannot open CF_STANDIN_LOG %s: %s\n", path,
                     std::strerror(errno));
      }
    }
    if (const char* list = std::getenv("CF_STANDIN_FAIL"); list != nullptr) read_fail_list(list);
  }

  ~Library() {
    std::string live = "[";
    for (const auto& [id, object] : objects_) {
      if (object.kind == Kind::CENTER) continue;
      if (live.size() > 1) live += ',';
      live += std::to_string(id);
    }
    live += ']';
    LogLine line;
    write_log(line.add("exit", "true").add("live", live));
    objects_.clear();
    if (log_fd_ >= 0) close(log_fd_);
  }

  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  void* get_center() {
    std::lock_guard lock(mutex_);
    LogLine line = call_line("CFNotificationCenterGetDistributedCenter");
    std::optional<long> result;
    if (!fail_center_) {
      if (!center_id_) center_id_ = add(Object{Kind::CENTER});
      result = center_id_;
    }
    write_log(line.add("result", json_reference(result)));
    return result_reference(result);
  }

  void* create_string(const char* text, std::uint32_t encoding) {
    std::lock_guard lock(mutex_);
    const long call = ++string_calls_;
    LogLine line = call_line("CFStringCreateWithCString");
    line.add("text", text != nullptr ? json_string(text) : "null");
    line.add("encoding", std::to_string(encoding));
    std::optional<long> result;
    const char* error = nullptr;
    if (text == nullptr) {
      error = "no text";
    } else if (encoding != UTF8_ENCODING) {
      error = "unsupported encoding";
    } else if (!is_well_formed_utf8(text)) {
      error = "ill-formed UTF-8";
    } else if (fail_string_calls_.count(call) == 0) {
      result = add(Object{Kind::STRING, 1, text});
    }
    line.add("result", json_reference(result));
    if (error != nullptr) line.add("error", json_string(error));
    write_log(line);
    return result_reference(result);
  }

  void* create_dictionary(long capacity, const void* key_callbacks, const void* value_callbacks) {
    std::lock_guard lock(mutex_);
    const long call = ++dictionary_calls_;
    LogLine line = call_line("CFDictionaryCreateMutable");
    line.add("capacity", std::to_string(capacity));
    line.add("key_callbacks", json_string(callbacks_name(key_callbacks)));
    line.add("value_callbacks", json_string(callbacks_name(value_callbacks)));
    std::optional<long> result;
    if (fail_dictionary_calls_.count(call) == 0) {
      Object dictionary{Kind::DICTIONARY};
      dictionary.retains_keys = key_callbacks == &kCFTypeDictionaryKeyCallBacks;
      dictionary.retains_values = value_callbacks == &kCFTypeDictionaryValueCallBacks;
      result = add(std::move(dictionary));
    }
    write_log(line.add("result", json_reference(result)));
    return result_reference(result);
  }

  void set_value(const void* dictionary, const void* key, const void* value) {
    std::lock_guard lock(mutex_);
    const std::optional<long> dictionary_id = live_id(dictionary);
    const std::optional<long> key_id = live_id(key);
    const std::optional<long> value_id = live_id(value);
    LogLine line = call_line("CFDictionarySetValue");
    line.add("dictionary", json_reference(dictionary_id));
    line.add("key", json_reference(key_id));
    line.add("value", json_reference(value_id));
    if (!dictionary_id || !key_id || !value_id) {
      write_log(line.add("error", json_string("not a live reference")));
      return;
    }
    Object& target = objects_.at(*dictionary_id);
    if (target.kind != Kind::DICTIONARY) {
      write_log(line.add("error", json_string("not a dictionary")));
      return;
    }
    write_log(line);
    if (target.retains_values) ++objects_.at(*value_id).reference_count;
    for (Entry& entry : target.entries) {
      if (!keys_equal(target, entry.key_id, *key_id)) continue;
      const long old_value_id = std::exchange(entry.value_id, *value_id);
      if (target.retains_values) drop(old_value_id);  // last: it may free `target` itself
      return;
    }
    if (target.retains_keys) ++objects_.at(*key_id).reference_count;
    target.entries.push_back(Entry{*key_id, *value_id});
  }

  void post(const void* center, const void* name, const void* object, const void* user_info,
            bool deliver_immediately) {
    std::lock_guard lock(mutex_);
    const std::optional<long> center_id = live_id(center);
    const Object* name_string = live_object(name, Kind::STRING);
    const Object* user_info_dictionary = live_object(user_info, Kind::DICTIONARY);
    const char* error = nullptr;
    if (!center_id || center_id != center_id_) {
      error = "not the distributed center";
    } else if (name_string == nullptr) {
      error = "name is not a live string";
    } else if (object != nullptr && !live_id(object)) {
      error = "not a live reference";
    } else if (user_info != nullptr && user_info_dictionary == nullptr) {
      error = "user_info is not a live dictionary";
    }
    LogLine line = call_line("CFNotificationCenterPostNotification");
    line.add("center", json_reference(center_id));
    line.add("name", name_string != nullptr ? json_string(name_string->text) : "null");
    line.add("object", json_reference(live_id(object)));
    line.add("user_info", user_info_dictionary != nullptr ? string_entries(*user_info_dictionary)
                                                          : "null");
    line.add("deliver_immediately", deliver_immediately ? "true" : "false");
    if (error != nullptr) line.add("error", json_string(error));
    write_log(line);
    if (error != nullptr) return;
    standin::WireNotification notification{name_string->text, {}};
    if (user_info_dictionary != nullptr) notification.entries = string_pairs(*user_info_dictionary);
    standin::deliver(standin::encode_notification(notification));
  }

  void add_observer(const void* center, const void* observer, StandinNotificationCallback callback,
                    const void* name, const void* object, long suspension_behavior) {
    std::lock_guard lock(mutex_);
    const std::optional<long> center_id = live_id(center);
    const Object* name_string = live_object(name, Kind::STRING);
    LogLine line = call_line("CFNotificationCenterAddObserver");
    line.add("center", json_reference(center_id));
    line.add("name", name_string != nullptr ? json_string(name_string->text) : "null");
    line.add("object", json_reference(live_id(object)));
    line.add("suspension_behavior", std::to_string(suspension_behavior));
    std::string error;
    if (!center_id || center_id != center_id_) {
      error = "not the distributed center";
    } else if (name != nullptr && name_string == nullptr) {
      error = "name is not a live string";
    } else if (object != nullptr) {
      error = "observing one object is not supported";
    } else if (callback == nullptr) {
      error = "no callback";
    } else if (!socket_) {
      try {
        socket_ = std::make_unique<standin::ObserverSocket>();
      } catch (const std::exception& failure) {
        error = failure.what();
        std::fprintf(stderr, "corefoundation-standin: %s\n", failure.what());
      }
    }
    if (!error.empty()) {
      write_log(line.add("error", json_string(error)));
      return;
    }
    write_log(line);
    registrations_.push_back(Registration{const_cast<void*>(observer), callback,
                                          name_string != nullptr ? std::optional(name_string->text) : std::nullopt});
  }

  void remove_every_observer(const void* center, const void* observer) {
    std::lock_guard lock(mutex_);
    LogLine line = call_line("CFNotificationCenterRemoveEveryObserver");
    write_log(line.add("center", json_reference(live_id(center))));
    std::erase_if(registrations_, [observer](const Registration& r) { return r.observer == observer; });
    if (registrations_.empty()) socket_.reset();
  }

  const void* get_value(const void* dictionary, const void* key) {
    std::lock_guard lock(mutex_);
    const Object* target = live_object(dictionary, Kind::DICTIONARY);
    const std::optional<long> key_id = live_id(key);
    if (target == nullptr || !key_id) return nullptr;
    for (const Entry& entry : target->entries) {
      if (keys_equal(*target, entry.key_id, *key_id)) return reference_of(entry.value_id);
    }
    return nullptr;
  }

  unsigned long type_id(const void* reference) {
    std::lock_guard lock(mutex_);
    const std::optional<long> id = live_id(reference);
    if (!id) return 0;
    switch (objects_.at(*id).kind) {
      case Kind::STRING: return STRING_TYPE_ID;
      case Kind::DICTIONARY: return DICTIONARY_TYPE_ID;
      case Kind::CENTER: return CENTER_TYPE_ID;
    }
    return 0;
  }

  // The text of a live string, or nothing.
  std::optional<std::string> text_of(const void* string) {
    std::lock_guard lock(mutex_);
    const Object* found = live_object(string, Kind::STRING);
    if (found == nullptr) return std::nullopt;
    return found->text;
  }

  std::int32_t run_loop(const void* mode, double seconds, bool return_after_source_handled) {
    const double deadline = monotonic_seconds() + std::max(seconds, 0.0);
    while (true) {
      int fd = -1;
      {
        std::lock_guard lock(mutex_);
        if (mode != kCFRunLoopDefaultMode || !socket_) return RUN_FINISHED;
        fd = socket_->fd();
      }
      const double remaining_s = deadline - monotonic_seconds();
      pollfd wait{fd, POLLIN, 0};
      const int ready = poll(&wait, 1, remaining_s > 0 ? static_cast<int>(remaining_s * 1000.0) + 1 : 0);
      if (ready > 0 && dispatch_one() && return_after_source_handled) return RUN_HANDLED_SOURCE;
      if (monotonic_seconds() >= deadline) return RUN_TIMED_OUT;
    }
  }

  void release(const void* reference) {
    std::lock_guard lock(mutex_);
    const std::optional<long> id = live_id(reference);
    LogLine line = call_line("CFRelease");
    line.add("ref", json_reference(id));
    if (!id) line.add("error", json_string("not a live reference"));
    write_log(line);
    if (id) drop(*id);
  }

 private:
  void read_fail_list(std::string_view list) {
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      const std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (item.empty()) continue;
      if (item == "center") {
        fail_center_ = true;
      } else if (std::set<long>* calls = fail_calls_for(item)) {
        calls->insert(call_number_of(item));
      } else {
        std::fprintf(stderr, "corefoundation-standin: ignoring CF_STANDIN_FAIL item \"%.*s\"\n",
                     static_cast<int>(item.size()), item.data());
      }
    }
  }

  // The set for an item "string@N" or "dictionary@N" with N a whole number from 1, else null.
  std::set<long>* fail_calls_for(std::string_view item) {
    const std::size_t at = item.find('@');
    if (at == std::string_view::npos || call_number_of(item) < 1) return nullptr;
    if (item.substr(0, at) == "string") return &fail_string_calls_;
    if (item.substr(0, at) == "dictionary") return &fail_dictionary_calls_;
    return nullptr;
  }

  // The N of "...@N", or 0 when it is not a whole number.
  static long call_number_of(std::string_view item) {
    const std::string_view digits = item.substr(item.find('@') + 1);
    long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
  }

  static const char* callbacks_name(const void* callbacks) {
    if (callbacks == &kCFTypeDictionaryKeyCallBacks) return "kCFTypeDictionaryKeyCallBacks";
    if (callbacks == &kCFTypeDictionaryValueCallBacks) return "kCFTypeDictionaryValueCallBacks";
    return "other";
  }

  static void* result_reference(std::optional<long> id) {
    return id ? reference_of(*id) : nullptr;
  }

  long add(Object object) {
    const long id = next_id_++;
    objects_.emplace(id, std::move(object));
    return id;
  }

  // The id of `reference` when it names a live object; never reads through `reference`.
  std::optional<long> live_id(const void* reference) const {
    const auto value = reinterpret_cast<std::uintptr_t>(reference);
    if (value == 0 || value % REFERENCE_STRIDE != 0) return std::nullopt;
    const auto id = static_cast<long>(value / REFERENCE_STRIDE);
    if (objects_.count(id) == 0) return std::nullopt;
    return id;
  }

  // The live object of `kind` that `reference` names, or null.
  const Object* live_object(const void* reference, Kind kind) const {
    const std::optional<long> id = live_id(reference);
    if (!id || objects_.at(*id).kind != kind) return nullptr;
    return &objects_.at(*id);
  }

  // Whether `candidate` finds the entry keyed `existing`: equal strings by text, else the same
  // object. A dictionary without the type key callbacks compares by identity only.
  bool keys_equal(const Object& dictionary, long existing, long candidate) const {
    if (existing == candidate) return true;
    if (!dictionary.retains_keys) return false;
    const auto a = objects_.find(existing);
    const auto b = objects_.find(candidate);
    return a != objects_.end() && b != objects_.end() && a->second.kind == Kind::STRING &&
           b->second.kind == Kind::STRING && a->second.text == b->second.text;
  }

  // The entries of `dictionary` whose key and value are both live strings, as texts.
  std::vector<std::pair<std::string, std::string>> string_pairs(const Object& dictionary) const {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Entry& entry : dictionary.entries) {
      const auto key = objects_.find(entry.key_id);
      const auto value = objects_.find(entry.value_id);
      if (key == objects_.end() || value == objects_.end()) continue;
      if (key->second.kind != Kind::STRING || value->second.kind != Kind::STRING) continue;
      pairs.emplace_back(key->second.text, value->second.text);
    }
    return pairs;
  }

  // The same entries as a JSON object.
  std::string string_entries(const Object& dictionary) const {
    std::string json = "{";
    for (const auto& [key, value] : string_pairs(dictionary)) {
      if (json.size() > 1) json += ',';
      json += json_string(key) + ':' + json_string(value);
    }
    return json + '}';
  }

  // Reads one notification from the observer socket and calls every matching registration with
  // a name string and a dictionary of its entries, made for the calls and freed after them.
  // False when nothing was read or nobody here observes that name.
  bool dispatch_one() {
    std::vector<Registration> matching;
    long name_id = 0;
    long dictionary_id = 0;
    {
      std::lock_guard lock(mutex_);
      if (!socket_) return false;
      const std::optional<std::string> datagram = socket_->receive();
      if (!datagram) return false;
      const std::optional<standin::WireNotification> notification = standin::decode_notification(*datagram);
      if (!notification) {
        std::fprintf(stderr, "corefoundation-standin: dropped a datagram that is no notification\n");
        return false;
      }
      for (const Registration& registration : registrations_) {
        if (!registration.name || *registration.name == notification->name) matching.push_back(registration);
      }
      if (matching.empty() || !center_id_) return false;
      name_id = add(Object{Kind::STRING, 1, notification->name});
      Object dictionary{Kind::DICTIONARY};
      dictionary.retains_keys = true;
      dictionary.retains_values = true;
      for (const auto& [key, value] : notification->entries) {
        // The dictionary holds the only reference to each key and value.
        dictionary.entries.push_back(Entry{add(Object{Kind::STRING, 1, key}), add(Object{Kind::STRING, 1, value})});
      }
      dictionary_id = add(std::move(dictionary));
    }
    for (const Registration& registration : matching) {
      registration.callback(reference_of(*center_id_), registration.observer, reference_of(name_id), nullptr,
                            reference_of(dictionary_id));
    }
    std::lock_guard lock(mutex_);
    drop(dictionary_id);
    drop(name_id);
    return true;
  }

  // Drops one reference to the live object `id`; frees it at zero, releasing what a dictionary
  // retained. The center is never freed.
  void drop(long id) {
    const auto found = objects_.find(id);
    if (found == objects_.end() || found->second.kind == Kind::CENTER) return;
    if (--found->second.reference_count > 0) return;
    const Object freed = std::move(found->second);
    objects_.erase(found);
    for (const Entry& entry : freed.entries) {
      if (freed.retains_keys) drop(entry.key_id);
      if (freed.retains_values) drop(entry.value_id);
    }
  }

  // Appends the line to the log with one write(); does nothing without a log.
  void write_log(const LogLine& line) const {
    if (log_fd_ < 0) return;
    const std::string text = line.finish();
    while (::write(log_fd_, text.data(), text.size()) < 0 && errno == EINTR) {
    }
  }

  struct Registration {
    void* observer;
    StandinNotificationCallback callback;
    std::optional<std::string> name;  // none: every name
  };

  std::mutex mutex_;
  std::unique_ptr<standin::ObserverSocket> socket_;
  std::vector<Registration> registrations_;
  int log_fd_ = -1;
  bool fail_center_ = false;
  std::set<long> fail_string_calls_;
  std::set<long> fail_dictionary_calls_;
  long string_calls_ = 0;
  long dictionary_calls_ = 0;
  long next_id_ = 1;
  std::optional<long> center_id_;
  std::map<long, Object> objects_;
};

Library library;

}  // namespace
}  // namespace corvanel

// Defined with C linkage, so that a definition that strays from its declaration fails to
// compile instead of becoming an unexported overload.
extern "C" {

const void* CFStringCreateWithCString(const void* /*allocator*/, const char* text, std::uint32_t encoding) {
  return corvanel::library.create_string(text, encoding);
}

const void* CFDictionaryCreateMutable(const void* /*allocator*/, long capacity, const void* key_callbacks,
                                const void* value_callbacks) {
  return corvanel::library.create_dictionary(capacity, key_callbacks, value_callbacks);
}

void CFDictionarySetValue(const void* dictionary, const void* key, const void* value) {
  corvanel::library.set_value(dictionary, key, value);
}

const void* CFNotificationCenterGetDistributedCenter(void) { return corvanel::library.get_center(); }

void CFNotificationCenterPostNotification(const void* center, const void* name, const void* object,
                                          const void* user_info, unsigned char deliver_immediately) {
  corvanel::library.post(center, name, object, user_info, deliver_immediately != 0);
}

void CFRelease(const void* reference) { corvanel::library.release(reference); }

void CFNotificationCenterAddObserver(const void* center, const void* observer, StandinNotificationCallback callback,
                                     const void* name, const void* object, long suspension_behavior) {
  corvanel::library.add_observer(center, observer, callback, name, object, suspension_behavior);
}

void CFNotificationCenterRemoveEveryObserver(const void* center, const void* observer) {
  corvanel::library.remove_every_observer(center, observer);
}

const void* CFDictionaryGetValue(const void* dictionary, const void* key) {
  return corvanel::library.get_value(dictionary, key);
}

unsigned long CFGetTypeID(const void* reference) { return corvanel::library.type_id(reference); }

unsigned long CFStringGetTypeID(void) { return corvanel::STRING_TYPE_ID; }

long CFStringGetLength(const void* string) {
  const std::optional<std::string> text = corvanel::library.text_of(string);
  if (!text) return 0;
  long units = 0;
  for (const char c : *text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;  // four-byte sequences are surrogate pairs
  }
  return units;
}

long CFStringGetMaximumSizeForEncoding(long length, std::uint32_t encoding) {
  if (encoding != corvanel::UTF8_ENCODING || length < 0 || length > LONG_MAX / 3) return -1;
  return length * 3;
}

unsigned char CFStringGetCString(const void* string, char* buffer, long size, std::uint32_t encoding) {
  const std::optional<std::string> text = corvanel::library.text_of(string);
  if (!text || encoding != corvanel::UTF8_ENCODING || buffer == nullptr || size < 0 ||
      text->size() + 1 > static_cast<unsigned long>(size)) {
    return 0;
  }
  std::memcpy(buffer, text->c_str(), text->size() + 1);
  return 1;
}

std::int32_t CFRunLoopRunInMode(const void* mode, double seconds, unsigned char return_after_source_handled) {
  return corvanel::library.run_loop(mode, seconds, return_after_source_handled != 0);
}

}  // extern "C"

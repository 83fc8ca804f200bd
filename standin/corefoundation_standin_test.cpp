#include "standin/corefoundation_standin.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fast_float/fast_float.h>

#include "e2e/owned_child.h"

namespace corvanel {
namespace {

using e2e::OwnedChild;

constexpr std::uint32_t UTF8 = 134217984;

// The library's calls, bound with dlopen and dlsym as the program binds CoreFoundation.
struct Api {
  decltype(&CFStringCreateWithCString) create_string;
  decltype(&CFDictionaryCreateMutable) create_dictionary;
  decltype(&CFDictionarySetValue) set_value;
  decltype(&CFNotificationCenterGetDistributedCenter) get_center;
  decltype(&CFNotificationCenterPostNotification) post;
  decltype(&CFRelease) release;
  const void* key_callbacks;
  const void* value_callbacks;

  const void* string(const char* text) const { return create_string(nullptr, text, UTF8); }
  const void* dictionary() const { return create_dictionary(nullptr, 1, key_callbacks, value_callbacks); }
};

template <typename Function>
void bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) _exit(91);
}

// What a child process left: its wait status and its log lines, each with the "t" member taken
// off (so `{"call":"CFRelease","ref":5,"t":1.5}` reads `{"call":"CFRelease","ref":5}`).
struct ChildRun {
  int status = -1;
  bool log_exists = false;
  std::vector<std::string> lines;
};

// Runs `calls` in a child process that loads the library afresh with CF_STANDIN_FAIL set to
// `fail_list` (unset when null) and a new log (none when `with_log` is false), then exits
// normally. Checks that every line ends with a "t" member and that the readings never go back.
ChildRun run_standin(const char* fail_list, const std::function<void(const Api&)>& calls,
                bool with_log = true) {
  const std::string log_path = testing::TempDir() + "corefoundation_standin_" +
                               std::to_string(getpid()) + ".log";
  std::remove(log_path.c_str());
  OwnedChild child([&] {
    if (with_log) setenv("CF_STANDIN_LOG", log_path.c_str(), 1);
    if (!with_log) unsetenv("CF_STANDIN_LOG");
    if (fail_list != nullptr) setenv("CF_STANDIN_FAIL", fail_list, 1);
    if (fail_list == nullptr) unsetenv("CF_STANDIN_FAIL");
    void* library = dlopen(STANDIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) _exit(90);
    Api api{};
    bind(library, "CFStringCreateWithCString", api.create_string);
    bind(library, "CFDictionaryCreateMutable", api.create_dictionary);
    bind(library, "CFDictionarySetValue", api.set_value);
    bind(library, "CFNotificationCenterGetDistributedCenter", api.get_center);
    bind(library, "CFNotificationCenterPostNotification", api.post);
    bind(library, "CFRelease", api.release);
    api.key_callbacks = dlsym(library, "kCFTypeDictionaryKeyCallBacks");
    api.value_callbacks = dlsym(library, "kCFTypeDictionaryValueCallBacks");
    if (api.key_callbacks == nullptr || api.value_callbacks == nullptr) _exit(92);
    calls(api);
    std::exit(0);  // a normal exit, so that the library writes its exit record
  });
  ChildRun run;
  run.status = child.wait();
  std::ifstream log(log_path);
  run.log_exists = log.is_open();
  double last_t = 0;
  for (std::string line; std::getline(log, line);) {
    const std::size_t t = line.rfind(",\"t\":");
    EXPECT_NE(t, std::string::npos) << line;
    EXPECT_EQ(line.back(), '}') << line;
    if (t == std::string::npos) continue;
    const std::string reading = line.substr(t + 5, line.size() - t - 6);
    double seconds = 0.0;
    const auto [end, error] = fast_float::from_chars(reading.data(), reading.data() + reading.size(), seconds);
    EXPECT_TRUE(!reading.empty() && error == std::errc() && end == reading.data() + reading.size() && seconds > 0 &&
                seconds >= last_t)
        << line;
    last_t = seconds;
    run.lines.push_back(line.substr(0, t) + "}");
  }
  std::remove(log_path.c_str());
  return run;
}

bool exited_normally(const ChildRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

const char* const CENTER_LINE = R"({"call":"CFNotificationCenterGetDistributedCenter","result":1})";

std::string string_line(const std::string& json_text, const std::string& result) {
  return R"({"call":"CFStringCreateWithCString","text":)" + json_text +
         R"(,"encoding":134217984,"result":)" + result + "}";
}

std::string dictionary_line(const std::string& result) {
  return R"({"call":"CFDictionaryCreateMutable","capacity":1,"key_callbacks":"kCFTypeDictionaryKeyCallBacks","value_callbacks":"kCFTypeDictionaryValueCallBacks","result":)" +
         result + "}";
}

std::string release_line(const std::string& ref) {
  return R"({"call":"CFRelease","ref":)" + ref + (ref == "null" ? R"(,"error":"not a live reference"})" : "}");
}

TEST(CorefoundationStandin, LogsAPostCycleAndReleasingTheDictionaryFirstLeavesNothingLive) {
  const ChildRun run = run_standin(nullptr, [](const Api& api) {
    const void* center = api.get_center();
    const void* name = api.string("com.navigraph.zedodor.notification");
    const void* key = api.string("plugin.postback");
    for (const char* payload_text : {R"({"a":1})", R"({"a":2})"}) {
      const void* payload = api.string(payload_text);
      const void* user_info = api.dictionary();
      api.set_value(user_info, key, payload);
      api.post(center, name, nullptr, user_info, 1);
      api.release(user_info);
      api.release(payload);
    }
    api.release(name);
    api.release(key);
  });
  EXPECT_TRUE(exited_normally(run));
  const std::vector<std::string> expected = {
      CENTER_LINE,
      string_line(R"("com.navigraph.zedodor.notification")", "2"),
      string_line(R"("plugin.postback")", "3"),
      string_line(R"("{\"a\":1}")", "4"),
      dictionary_line("5"),
      R"({"call":"CFDictionarySetValue","dictionary":5,"key":3,"value":4})",
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":"com.navigraph.zedodor.notification","object":null,"user_info":{"plugin.postback":"{\"a\":1}"},"deliver_immediately":true})",
      release_line("5"),
      release_line("4"),
      string_line(R"("{\"a\":2}")", "6"),
      dictionary_line("7"),
      R"({"call":"CFDictionarySetValue","dictionary":7,"key":3,"value":6})",
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":"com.navigraph.zedodor.notification","object":null,"user_info":{"plugin.postback":"{\"a\":2}"},"deliver_immediately":true})",
      release_line("7"),
      release_line("6"),
      release_line("2"),
      release_line("3"),
      R"({"exit":true,"live":[]})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(CorefoundationStandin, DictionariesHoldTheirOwnReferencesAndFreedObjectsAreNotLive) {
  const ChildRun run = run_standin(nullptr, [](const Api& api) {
    const void* center = api.get_center();                    // 1
    const void* key = api.string("k");                        // 2
    const void* first = api.string("a");                      // 3
    const void* second = api.string("b");                     // 4
    const void* equal_key = api.string("k");                  // 5
    const void* retaining = api.dictionary();                 // 6
    api.set_value(retaining, key, first);
    api.release(first);                                 // still held by the dictionary
    api.set_value(retaining, equal_key, second);        // same key by text: frees "a"
    api.release(first);                                 // not live any more
    api.post(center, key, nullptr, retaining, 0);
    api.release(retaining);                             // drops its references to 2 and 4
    api.release(key);
    api.release(key);                                   // freed by the line before
    api.release(center);                                // logged; the center stays
    if (api.get_center() != center) _exit(1);
    const void* plain = api.create_dictionary(nullptr, 0, nullptr, api.key_callbacks);  // 7
    api.set_value(plain, equal_key, second);           // held without a reference
    api.release(equal_key);
    api.post(center, second, nullptr, plain, 1);       // the freed key drops out
    api.release(plain);
    api.release(second);
  });
  EXPECT_TRUE(exited_normally(run));
  const std::vector<std::string> expected = {
      CENTER_LINE,
      string_line(R"("k")", "2"),
      string_line(R"("a")", "3"),
      string_line(R"("b")", "4"),
      string_line(R"("k")", "5"),
      dictionary_line("6"),
      R"({"call":"CFDictionarySetValue","dictionary":6,"key":2,"value":3})",
      release_line("3"),
      R"({"call":"CFDictionarySetValue","dictionary":6,"key":5,"value":4})",
      release_line("null"),
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":"k","object":null,"user_info":{"k":"b"},"deliver_immediately":false})",
      release_line("6"),
      release_line("2"),
      release_line("null"),
      release_line("1"),
      CENTER_LINE,
      R"({"call":"CFDictionaryCreateMutable","capacity":0,"key_callbacks":"other","value_callbacks":"kCFTypeDictionaryKeyCallBacks","result":7})",
      R"({"call":"CFDictionarySetValue","dictionary":7,"key":5,"value":4})",
      release_line("5"),
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":"b","object":null,"user_info":{},"deliver_immediately":true})",
      release_line("7"),
      release_line("4"),
      R"({"exit":true,"live":[]})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(CorefoundationStandin, RejectsWhatIsNotALiveReferenceAndListsLeftoversAtExit) {
  const ChildRun run = run_standin(nullptr, [](const Api& api) {
    const void* center = api.get_center();
    const void* name = api.string("n");                       // 2
    const void* value = api.string("v");                      // 3
    const void* leaked = api.dictionary();                    // 4
    api.set_value(leaked, name, value);
    api.release(name);                                  // still held by the leaked dictionary
    int not_a_reference = 0;
    api.release(&not_a_reference);
    api.release(nullptr);
    api.set_value(name, name, value);                   // `name` is held by 4 and still live
    api.set_value(leaked, &not_a_reference, value);
    api.post(name, name, nullptr, leaked, 1);
    api.post(center, leaked, nullptr, nullptr, 1);
  });
  EXPECT_TRUE(exited_normally(run));
  const std::vector<std::string> expected = {
      CENTER_LINE,
      string_line(R"("n")", "2"),
      string_line(R"("v")", "3"),
      dictionary_line("4"),
      R"({"call":"CFDictionarySetValue","dictionary":4,"key":2,"value":3})",
      release_line("2"),
      release_line("null"),
      release_line("null"),
      R"({"call":"CFDictionarySetValue","dictionary":2,"key":2,"value":3,"error":"not a dictionary"})",
      R"({"call":"CFDictionarySetValue","dictionary":4,"key":null,"value":3,"error":"not a live reference"})",
      R"({"call":"CFNotificationCenterPostNotification","center":2,"name":"n","object":null,"user_info":{"n":"v"},"deliver_immediately":true,"error":"not the distributed center"})",
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":null,"object":null,"user_info":null,"deliver_immediately":true,"error":"name is not a live string"})",
      R"({"exit":true,"live":[2,3,4]})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(CorefoundationStandin, FailsTheCallsNamedInTheFailList) {
  struct Case {
    const char* fail_list;
    std::vector<std::string> results;  // center, three strings, two dictionaries
    const char* live;
  };
  const std::vector<Case> cases = {
      {"string@2", {"1", "2", "null", "3", "4", "5"}, "[2,3,4,5]"},
      {"dictionary@1", {"1", "2", "3", "4", "null", "5"}, "[2,3,4,5]"},
      {"center", {"null", "1", "2", "3", "4", "5"}, "[1,2,3,4,5]"},
      {"string@1,string@3,dictionary@2,center", {"null", "null", "1", "null", "2", "null"}, "[1,2]"},
      {"bogus,string@0,string@x,,", {"1", "2", "3", "4", "5", "6"}, "[2,3,4,5,6]"},
  };
  for (const Case& c : cases) {
    const ChildRun run = run_standin(c.fail_list, [&c](const Api& api) {
      const std::vector<const void*> references = {api.get_center(),  api.string("a"),
                                             api.string("b"),   api.string("c"),
                                             api.dictionary(), api.dictionary()};
      for (std::size_t i = 0; i < references.size(); ++i) {
        if ((references[i] == nullptr) != (c.results[i] == "null")) _exit(1);
      }
    });
    EXPECT_TRUE(exited_normally(run)) << c.fail_list;
    const std::vector<std::string> expected = {
        R"({"call":"CFNotificationCenterGetDistributedCenter","result":)" + c.results[0] + "}",
        string_line(R"("a")", c.results[1]),
        string_line(R"("b")", c.results[2]),
        string_line(R"("c")", c.results[3]),
        dictionary_line(c.results[4]),
        dictionary_line(c.results[5]),
        std::string(R"({"exit":true,"live":)") + c.live + "}",
    };
    EXPECT_EQ(run.lines, expected) << c.fail_list;
  }
}

TEST(CorefoundationStandin, EscapesTextsAndRefusesWhatIsNotUtf8) {
  const ChildRun run = run_standin(nullptr, [](const Api& api) {
    const void* center = api.get_center();
    const void* text = api.string("q\" b\\ n\n t\t \x01\x1f \x7f é ✈");
    if (api.string("bad \xff \xc3 \xed\xa0\x80") != nullptr) _exit(1);
    if (api.create_string(nullptr, "latin", 0x0201) != nullptr) _exit(1);
    const void* user_info = api.dictionary();
    api.set_value(user_info, text, text);
    api.post(center, text, nullptr, user_info, 1);
    api.release(user_info);
    api.release(text);
  });
  EXPECT_TRUE(exited_normally(run));
  const std::string escaped = R"("q\" b\\ n\u000a t\u0009 \u0001\u001f )" "\x7f é ✈\"";
  const std::vector<std::string> expected = {
      CENTER_LINE,
      string_line(escaped, "2"),
      string_line(R"("bad \ufffd \ufffd \ufffd\ufffd\ufffd")", R"(null,"error":"ill-formed UTF-8")"),
      R"({"call":"CFStringCreateWithCString","text":"latin","encoding":513,"result":null,"error":"unsupported encoding"})",
      dictionary_line("3"),
      R"({"call":"CFDictionarySetValue","dictionary":3,"key":2,"value":2})",
      R"({"call":"CFNotificationCenterPostNotification","center":1,"name":)" + escaped +
          R"(,"object":null,"user_info":{)" + escaped + ":" + escaped +
          R"(},"deliver_immediately":true})",
      release_line("3"),
      release_line("2"),
      R"({"exit":true,"live":[]})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST(CorefoundationStandin, WorksSilentlyWithoutALog) {
  const ChildRun run = run_standin(
      nullptr,
      [](const Api& api) {
        const void* center = api.get_center();
        const void* name = api.string("n");
        const void* user_info = api.dictionary();
        if (center == nullptr || name == nullptr || user_info == nullptr) _exit(1);
        api.set_value(user_info, name, name);
        api.post(center, name, nullptr, user_info, 1);
        api.release(user_info);
        api.release(name);
      },
      false);
  EXPECT_TRUE(exited_normally(run));
  EXPECT_FALSE(run.log_exists);
}

}  // namespace
}  // namespace corvanel

// Delivery across processes: observer and poster processes each load the stand-in library afresh
// (fork, then dlopen) with their own notification folder, as corvanel-observe-standin and
// corvanel-standin do.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "e2e/owned_child.h"
#include "standin/corefoundation_standin.h"
#include "standin/notification_delivery.h"

namespace corvanel {
namespace {

using e2e::OwnedChild;

constexpr std::uint32_t UTF8 = 134217984;
constexpr const char* NAME = "com.navigraph.zedodor.notification";
constexpr const char* KEY = "plugin.postback";
constexpr double OBSERVE_LIMIT_S = 10.0;

template <typename Function>
Function bound(void* library, const char* name) {
  auto function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) _exit(91);
  return function;
}

double now_s() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A fresh folder for the notification sockets, inside a private temporary folder.
class DeliveryFolder : public testing::Test {
 protected:
  void SetUp() override {
    char base[] = "/tmp/corvanel-delivery-test-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    base_ = base;
    folder_ = base_ + "/notify";
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(base_, error);
    EXPECT_FALSE(error) << error.message();
  }

  // Runs `body` in a child with the library loaded afresh, CF_STANDIN_NOTIFY_DIR set to the
  // folder, no log, and standard error in `stderr_path` when given.
  OwnedChild start_child(const std::function<void(void*)>& body, const std::string& stderr_path = "") {
    return OwnedChild([&] {
      setenv("CF_STANDIN_NOTIFY_DIR", folder_.c_str(), 1);
      unsetenv("CF_STANDIN_LOG");
      unsetenv("CF_STANDIN_FAIL");
      if (!stderr_path.empty()) {
        const int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
      }
      void* library = dlopen(STANDIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) _exit(90);
      body(library);
      std::exit(0);
    });
  }

  // An observer process that registers for `name` (every name when null), writes each payload
  // it gets to `out_path` as "<bytes> <text>\n", and ends after `count` of them or the limit.
  OwnedChild start_observer(const char* name, int count, const std::string& out_path) {
    return start_child([=](void* library) {
      static std::FILE* out = std::fopen(out_path.c_str(), "w");
      static const void* key = nullptr;
      static decltype(&CFDictionaryGetValue) get_value = bound<decltype(&CFDictionaryGetValue)>(library, "CFDictionaryGetValue");
      static decltype(&CFStringGetCString) get_text = bound<decltype(&CFStringGetCString)>(library, "CFStringGetCString");
      static decltype(&CFStringGetLength) length = bound<decltype(&CFStringGetLength)>(library, "CFStringGetLength");
      static decltype(&CFStringGetMaximumSizeForEncoding) most = bound<decltype(&CFStringGetMaximumSizeForEncoding)>(library, "CFStringGetMaximumSizeForEncoding");
      static int received = 0;
      const auto create = bound<decltype(&CFStringCreateWithCString)>(library, "CFStringCreateWithCString");
      const auto center = bound<decltype(&CFNotificationCenterGetDistributedCenter)>(library, "CFNotificationCenterGetDistributedCenter")();
      const auto add = bound<decltype(&CFNotificationCenterAddObserver)>(library, "CFNotificationCenterAddObserver");
      const auto remove = bound<decltype(&CFNotificationCenterRemoveEveryObserver)>(library, "CFNotificationCenterRemoveEveryObserver");
      const auto run = bound<decltype(&CFRunLoopRunInMode)>(library, "CFRunLoopRunInMode");
      const auto mode = *static_cast<const void* const*>(dlsym(library, "kCFRunLoopDefaultMode"));
      key = create(nullptr, KEY, UTF8);
      const StandinNotificationCallback callback = [](const void*, void*, const void*, const void*, const void* user_info) {
        const void* value = get_value(user_info, key);
        std::vector<char> text(static_cast<std::size_t>(most(length(value), UTF8)) + 1);
        if (get_text(value, text.data(), static_cast<long>(text.size()), UTF8) == 0) _exit(93);
        std::fprintf(out, "%zu %s\n", std::strlen(text.data()), text.data());
        std::fflush(out);
        ++received;
      };
      add(center, &received, callback, name != nullptr ? create(nullptr, name, UTF8) : nullptr, nullptr, 4);
      const double limit = now_s() + OBSERVE_LIMIT_S;
      // The run loop finishes at once when the registration failed: nothing to wait for.
      while (received < count && now_s() < limit && run(mode, 0.1, 1) != 1) {
      }
      remove(center, &received);
    });
  }

  // A poster process that posts each (name, payload) in order.
  OwnedChild start_poster(const std::vector<std::pair<std::string, std::string>>& posts, const std::string& stderr_path) {
    return start_child([&posts](void* library) {
      const auto create = bound<decltype(&CFStringCreateWithCString)>(library, "CFStringCreateWithCString");
      const auto make_dictionary = bound<decltype(&CFDictionaryCreateMutable)>(library, "CFDictionaryCreateMutable");
      const auto set = bound<decltype(&CFDictionarySetValue)>(library, "CFDictionarySetValue");
      const auto post = bound<decltype(&CFNotificationCenterPostNotification)>(library, "CFNotificationCenterPostNotification");
      const auto center = bound<decltype(&CFNotificationCenterGetDistributedCenter)>(library, "CFNotificationCenterGetDistributedCenter")();
      for (const auto& [name, payload] : posts) {
        const void* dictionary = make_dictionary(nullptr, 1, dlsym(library, "kCFTypeDictionaryKeyCallBacks"),
                                                 dlsym(library, "kCFTypeDictionaryValueCallBacks"));
        set(dictionary, create(nullptr, KEY, UTF8), create(nullptr, payload.c_str(), UTF8));
        post(center, create(nullptr, name.c_str(), UTF8), nullptr, dictionary, 1);
      }
    }, stderr_path);
  }

  std::vector<std::string> sockets() const {
    std::vector<std::string> names;
    if (DIR* listing = opendir(folder_.c_str())) {
      while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".sock")) names.push_back(name);
      }
      closedir(listing);
    }
    return names;
  }

  bool wait_for_sockets(std::size_t count) const {
    const double limit = now_s() + OBSERVE_LIMIT_S;
    while (sockets().size() < count && now_s() < limit) usleep(10000);
    return sockets().size() >= count;
  }

  std::string path(const char* name) const { return base_ + "/" + name; }

  std::string base_;
  std::string folder_;
};

// Waits for `child` to end by itself; its exit status, or 128 plus the signal that ended it.
int exit_code(OwnedChild child) {
  const int status = child.wait();
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string file_text(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string received_line(const std::string& payload) { return std::to_string(payload.size()) + " " + payload + "\n"; }

TEST_F(DeliveryFolder, EveryObservingProcessGetsEachPostOfItsNameWholeAndInOrder) {
  const std::string big(150 * 1024, 'x');  // more than a default socket buffer would let through
  OwnedChild named = start_observer(NAME, 3, path("named.out"));
  OwnedChild any = start_observer(nullptr, 4, path("any.out"));
  ASSERT_TRUE(wait_for_sockets(2));
  struct stat folder {};
  ASSERT_EQ(lstat(folder_.c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  OwnedChild poster = start_poster({{NAME, "{\"a\":1}"}, {"other.name", "not for the named"}, {NAME, big}, {NAME, "\xc3\xa9t\xc3\xa9"}},
                                   path("poster.err"));
  EXPECT_EQ(exit_code(std::move(poster)), 0);
  EXPECT_EQ(exit_code(std::move(named)), 0);
  EXPECT_EQ(exit_code(std::move(any)), 0);
  EXPECT_EQ(file_text(path("named.out")), received_line("{\"a\":1}") + received_line(big) + received_line("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(file_text(path("any.out")), received_line("{\"a\":1}") + received_line("not for the named") +
                                            received_line(big) + received_line("\xc3\xa9t\xc3\xa9"));
  EXPECT_EQ(file_text(path("poster.err")), "");
  EXPECT_TRUE(sockets().empty()) << "observers take their sockets with them";
}

TEST_F(DeliveryFolder, APayloadTooBigForOneDatagramIsRefusedLoudlyNeverCut) {
  OwnedChild observer = start_observer(NAME, 1, path("observer.out"));
  ASSERT_TRUE(wait_for_sockets(1));
  const std::string too_big(standin::MAX_NOTIFICATION_BYTES, 'y');  // plus the name and key
  OwnedChild poster = start_poster({{NAME, too_big}, {NAME, "after"}}, path("poster.err"));
  EXPECT_EQ(exit_code(std::move(poster)), 0);
  EXPECT_EQ(exit_code(std::move(observer)), 0);
  EXPECT_EQ(file_text(path("observer.out")), received_line("after"));
  EXPECT_NE(file_text(path("poster.err")).find("bytes was not delivered: larger than one datagram may be"), std::string::npos)
      << file_text(path("poster.err"));
}

TEST_F(DeliveryFolder, SocketsOfObserversThatHaveGoneAreRemoved) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  const std::string stale = folder_ + "/999999-0.sock";
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, stale.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  close(fd);  // bound once, nobody reads it any more
  ASSERT_EQ(sockets().size(), 1u);
  EXPECT_EQ(exit_code(start_poster({{NAME, "{}"}}, path("poster.err"))), 0);
  EXPECT_TRUE(sockets().empty());
  EXPECT_EQ(file_text(path("poster.err")), "");
}

TEST_F(DeliveryFolder, AFolderOthersMayEnterIsUsedByNeitherSide) {
  ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  EXPECT_EQ(exit_code(start_observer(NAME, 1, path("observer.out"))), 0);  // gives up at once, nothing bound
  EXPECT_TRUE(sockets().empty());
  EXPECT_EQ(file_text(path("observer.out")), "");
  // A socket someone left there anyway gets nothing.
  const std::string planted = folder_ + "/1-0.sock";
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, planted.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(exit_code(start_poster({{NAME, "{}"}, {NAME, "{}"}}, path("poster.err"))), 0);
  char byte = 0;
  EXPECT_LT(recv(fd, &byte, 1, MSG_DONTWAIT), 0);
  close(fd);
  const std::string said = file_text(path("poster.err"));
  EXPECT_NE(said.find("not delivering notifications through " + folder_ + ": open to other users"), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
}

TEST_F(DeliveryFolder, TheReadersMeasureAndCopyStringsAsAnObserverNeeds) {
  OwnedChild child = start_child([](void* library) {
    const auto create = bound<decltype(&CFStringCreateWithCString)>(library, "CFStringCreateWithCString");
    const auto length = bound<decltype(&CFStringGetLength)>(library, "CFStringGetLength");
    const auto most = bound<decltype(&CFStringGetMaximumSizeForEncoding)>(library, "CFStringGetMaximumSizeForEncoding");
    const auto copy = bound<decltype(&CFStringGetCString)>(library, "CFStringGetCString");
    const auto type = bound<decltype(&CFGetTypeID)>(library, "CFGetTypeID");
    const auto string_type = bound<decltype(&CFStringGetTypeID)>(library, "CFStringGetTypeID")();
    const auto center = bound<decltype(&CFNotificationCenterGetDistributedCenter)>(library, "CFNotificationCenterGetDistributedCenter")();
    // Text, UTF-16 units.
    const std::vector<std::pair<const char*, long>> cases = {{"", 0}, {"abc", 3}, {"\xc3\xa9", 1}, {"\xf0\x9f\x98\x80x", 3}};
    for (const auto& [text, units] : cases) {
      const void* string = create(nullptr, text, UTF8);
      const std::size_t bytes = std::strlen(text);
      if (type(string) != string_type || length(string) != units || most(units, UTF8) < static_cast<long>(bytes)) _exit(10);
      std::vector<char> buffer(bytes + 1, 'z');
      if (copy(string, buffer.data(), static_cast<long>(bytes), UTF8) != 0 || buffer[0] != 'z') _exit(11);  // no room for the zero
      if (copy(string, buffer.data(), static_cast<long>(bytes + 1), UTF8) != 1 || std::strcmp(buffer.data(), text) != 0) _exit(12);
      if (copy(string, buffer.data(), static_cast<long>(bytes + 1), 0x0600) != 0) _exit(13);  // not UTF-8
    }
    if (type(center) == string_type || type(nullptr) != 0 || length(center) != 0) _exit(14);
    if (most(-1, UTF8) != -1 || most(LONG_MAX, UTF8) != -1 || most(2, 0x0600) != -1) _exit(15);
  });
  EXPECT_EQ(exit_code(std::move(child)), 0);
}

}  // namespace
}  // namespace corvanel

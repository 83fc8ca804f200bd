#include "app/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "common/interruptible_wait.h"
#include "zedodor/notification_transport.h"

namespace corvanel {
namespace {

const std::string READY_BLOCK =
    "Qs121=5000;-12000;-1.5707963267948966;35000000;480000;0.8726646259971648;0.13962634015954636\n"
    "Qs483=1405;15;-2;270;25;-35\n";

// Records the CoreFoundation calls the transport makes. Function pointers cannot capture, so the
// fake lives in one global that each test resets.
struct FakeCoreFoundation {
  int next_reference = 1;
  std::vector<std::string> posts;
  std::vector<std::string> calls;
  std::vector<std::string> strings;  // by reference - 1
  bool fail_strings = false;

  static CFTypeRef make_reference(FakeCoreFoundation& fake) {
    return reinterpret_cast<CFTypeRef>(static_cast<std::uintptr_t>(fake.next_reference++));
  }
};
FakeCoreFoundation fake_cf;

CoreFoundationApi fake_api() {
  CoreFoundationApi api;
  api.CFStringCreateWithCString = [](CFTypeRef, const char* text, CFStringEncoding) -> CFTypeRef {
    if (fake_cf.fail_strings) return nullptr;
    fake_cf.calls.push_back("string");
    fake_cf.strings.resize(static_cast<std::size_t>(fake_cf.next_reference));
    fake_cf.strings.back() = text;
    return FakeCoreFoundation::make_reference(fake_cf);
  };
  api.CFDictionaryCreateMutable = [](CFTypeRef, CFIndex, const void*, const void*) -> CFTypeRef {
    fake_cf.calls.push_back("dictionary");
    fake_cf.strings.resize(static_cast<std::size_t>(fake_cf.next_reference));
    return FakeCoreFoundation::make_reference(fake_cf);
  };
  api.CFDictionarySetValue = [](CFTypeRef, CFTypeRef, CFTypeRef value) {
    fake_cf.posts.push_back(fake_cf.strings[reinterpret_cast<std::uintptr_t>(value) - 1]);
  };
  api.CFNotificationCenterGetDistributedCenter = []() -> CFTypeRef {
    fake_cf.strings.resize(static_cast<std::size_t>(fake_cf.next_reference));
    return FakeCoreFoundation::make_reference(fake_cf);
  };
  api.CFNotificationCenterPostNotification = [](CFTypeRef, CFTypeRef, CFTypeRef, CFTypeRef,
                                                CFBoolean) { fake_cf.calls.push_back("post"); };
  api.CFRelease = [](CFTypeRef reference) {
    fake_cf.calls.push_back("release " + std::to_string(reinterpret_cast<std::uintptr_t>(reference)));
  };
  return api;
}

// One scripted event of a fake PSX connection: what a receive returns and how much time passes.
struct Event {
  enum Kind { block, timeout, closed, closed_then_interrupt, interrupt } kind;
  double seconds = 0.0;
  std::string text;
};
Event block_after(double seconds, std::string text) { return {Event::block, seconds, std::move(text)}; }
Event timeout() { return {Event::timeout, 1.0, ""}; }
Event closed() { return {Event::closed, 0.0, ""}; }
// The peer closes, and an interrupt arrives right after the receive returns.
Event closed_then_interrupt() { return {Event::closed_then_interrupt, 0.0, ""}; }
Event interrupt() { return {Event::interrupt, 0.0, ""}; }

struct World {
  double now = 1000.0;
  bool interrupt_at_next_check = false;
  std::vector<std::string> sent;  // every line sent on any connection, "#n " marks the attempt
  std::vector<std::string> screen;  // console writes, "<clear>" for each clear
  std::vector<double> pauses;
  std::deque<std::optional<std::deque<Event>>> attempts;  // nothing: the attempt fails
  bool interrupt_in_pause = false;
  int closes = 0;
};

class FakeConnection final : public PsxConnection {
 public:
  FakeConnection(World& world, std::deque<Event> events) : world_(world), events_(std::move(events)) {}
  void send_line(std::string_view line) override { world_.sent.emplace_back(line); }
  void send_exit() override { world_.sent.emplace_back("exit"); }
  ReceiveStatus receive(std::string& block) override {
    if (events_.empty()) throw Interrupted{};
    const Event event = events_.front();
    events_.pop_front();
    world_.now += event.seconds;
    switch (event.kind) {
      case Event::block: block = event.text; return ReceiveStatus::block;
      case Event::timeout: return ReceiveStatus::timed_out;
      case Event::closed: return ReceiveStatus::closed;
      case Event::closed_then_interrupt:
        world_.interrupt_at_next_check = true;
        return ReceiveStatus::closed;
      case Event::interrupt: break;
    }
    throw Interrupted{};
  }
  void close() override { ++world_.closes; }

 private:
  World& world_;
  std::deque<Event> events_;
};

class FakeConnector final : public PsxConnector {
 public:
  explicit FakeConnector(World& world) : world_(world) {}
  std::unique_ptr<PsxConnection> open(const std::string&, int) override {
    if (world_.attempts.empty()) throw Interrupted{};
    auto attempt = std::move(world_.attempts.front());
    world_.attempts.pop_front();
    if (!attempt) throw NetworkError("refused");
    return std::make_unique<FakeConnection>(world_, std::move(*attempt));
  }

 private:
  World& world_;
};

class FakeConsole final : public ConsoleOutput {
 public:
  explicit FakeConsole(World& world) : world_(world) {}
  void write(std::string_view text) override { world_.screen.emplace_back(text); }
  void clear() override { world_.screen.emplace_back("<clear>"); }

 private:
  World& world_;
};

struct Harness {
  World world;
  CoreFoundationApi api = fake_api();
  FakeConnector connector{world};
  FakeConsole console{world};

  Harness() { fake_cf = FakeCoreFoundation(); }

  void run_bridge() {
    run(BridgeEnvironment{
        .psx_host = "127.0.0.1",
        .psx_port = 10747,
        .box_width = 60,
        .corefoundation = api,
        .connector = connector,
        .console = console,
        .monotonic_clock = [this] { return world.now; },
        .utc_clock = [] { return std::int64_t{52507}; },
        .pause =
            [this](double seconds) {
              world.pauses.push_back(seconds);
              if (world.interrupt_in_pause) throw Interrupted{};
            },
        .check_interrupt =
            [this] {
              if (world.interrupt_at_next_check) throw Interrupted{};
            },
    });
  }

  int post_count() const { return static_cast<int>(fake_cf.posts.size()); }

  bool screen_contains(std::string_view text) const {
    for (const std::string& piece : world.screen) {
      if (piece.find(text) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(Bridge, RegistersThenPostsOnlyOnceReadyAndNeverCloserThanHalfASecond) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{
      block_after(0.125, "Qs121=5000;-12000;-1.5707963267948966;35000000;480000;0.87;0.13\n"),
      block_after(0.125, "Qs483=1405;15;-2;270;25;-35\n"),  // ready: first post at once
      block_after(0.4921875, "Qi271=450\n"),  // 0.49 s after the first post: no post
      block_after(0.0078125, "Qi271=451\n"),  // exactly 0.5 s after it: post
      timeout(),                                          // silent: post after each 1 s timeout
      timeout(),
      interrupt(),
  });
  harness.run_bridge();
  EXPECT_EQ(harness.world.sent,
            (std::vector<std::string>{"clientName=Corvanel", "demand=Qs483", "demand=Qi271",
                                      "demand=Qi219", "demand=Qs562", "exit"}));
  ASSERT_EQ(harness.post_count(), 4);
  EXPECT_NE(fake_cf.posts[1].find("\"gs\":451.0"), std::string::npos) << fake_cf.posts[1];
  EXPECT_EQ(fake_cf.posts[2], fake_cf.posts[3]);
  EXPECT_EQ(harness.world.screen.back(), "Stopped.\n");
  EXPECT_EQ(harness.world.screen[harness.world.screen.size() - 2], "\n");
  EXPECT_EQ(harness.world.closes, 1);
}

TEST(Bridge, PostComesBeforeTheFirstLivePanelWhichFollowsAClear) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK),
                                                     block_after(0.6, READY_BLOCK), interrupt()});
  harness.run_bridge();
  // Connecting panel, connected panel, first live panel, redrawn live panel.
  std::vector<std::string> clears_and_first_lines;
  for (const std::string& piece : harness.world.screen) {
    clears_and_first_lines.push_back(piece.substr(0, piece.find('\n')));
  }
  ASSERT_GE(clears_and_first_lines.size(), 8u);
  EXPECT_EQ(clears_and_first_lines[0], "<clear>");
  EXPECT_NE(harness.world.screen[1].find("Connecting to 127.0.0.1:10747"), std::string::npos);
  EXPECT_EQ(clears_and_first_lines[2], "<clear>");
  EXPECT_NE(harness.world.screen[3].find("Connected (127.0.0.1:10747)"), std::string::npos);
  EXPECT_EQ(clears_and_first_lines[4], "<clear>");
  EXPECT_NE(harness.world.screen[5].find("Posting notifications 14:35:07z"), std::string::npos);
  EXPECT_EQ(harness.world.screen[5].find('\x1b'), std::string::npos);
  EXPECT_EQ(harness.world.screen[6].rfind("\x1b[9A\r", 0), 0u);
  EXPECT_EQ(fake_cf.calls.front(), "string");  // names first, then per post: string, dictionary
  EXPECT_EQ(harness.post_count(), 2);
}

TEST(Bridge, NothingIsPostedWhileTheStateIsNotReady) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{
      block_after(0.1, "Qs121=5000;-12000;-1.57;35000000;480000;0.87;0.13\nQs483=####;1;2;3\n"),
      timeout(), timeout(), interrupt()});
  harness.run_bridge();
  EXPECT_EQ(harness.post_count(), 0);
  EXPECT_TRUE(harness.screen_contains("Connected (127.0.0.1:10747)"));
  EXPECT_EQ(harness.world.screen.back(), "Stopped.\n");
  EXPECT_NE(harness.world.screen[harness.world.screen.size() - 2], "\n");
}

TEST(Bridge, LostConnectionPausesThenStartsAFreshState) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), closed()});
  harness.world.attempts.push_back(std::nullopt);  // the next attempt is refused
  harness.world.attempts.push_back(std::deque<Event>{
      block_after(3.0, "Qs121=5000;-12000;-1.57;35000000;480000;0.87;0.13\n"), timeout(),
      interrupt()});
  harness.run_bridge();
  EXPECT_EQ(harness.world.pauses, (std::vector<double>{2.0, 2.0}));
  EXPECT_TRUE(harness.screen_contains("Reconnecting"));
  EXPECT_TRUE(harness.screen_contains("Waiting for 127.0.0.1:10747"));
  EXPECT_EQ(harness.post_count(), 1);  // the fresh state never became ready
  // "exit" only on the connection held at the interrupt, none on the lost one.
  EXPECT_EQ(std::count(harness.world.sent.begin(), harness.world.sent.end(), "exit"), 1);
  EXPECT_EQ(harness.world.sent.back(), "exit");
  EXPECT_NE(harness.world.screen[harness.world.screen.size() - 2], "\n");
}

TEST(Bridge, InterruptWhileReconnectingAfterPostsWritesTheEmptyLineAndNoExit) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), closed()});
  harness.world.interrupt_in_pause = true;
  harness.run_bridge();
  EXPECT_EQ(std::count(harness.world.sent.begin(), harness.world.sent.end(), "exit"), 0);
  EXPECT_EQ(harness.world.screen[harness.world.screen.size() - 2], "\n");
  EXPECT_EQ(harness.world.screen.back(), "Stopped.\n");
}

TEST(Bridge, InterruptRightAfterThePeerClosedSendsNoExit) {
  Harness harness;
  harness.world.attempts.push_back(
      std::deque<Event>{block_after(0.1, READY_BLOCK), closed_then_interrupt()});
  harness.world.interrupt_in_pause = true;
  harness.run_bridge();
  EXPECT_EQ(std::count(harness.world.sent.begin(), harness.world.sent.end(), "exit"), 0);
  EXPECT_EQ(harness.world.closes, 1);
  EXPECT_EQ(harness.world.screen.back(), "Stopped.\n");
}

TEST(Bridge, TransportFailureCleansUpAndGoesOn) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK)});
  harness.api.CFStringCreateWithCString = [](CFTypeRef, const char* text, CFStringEncoding) -> CFTypeRef {
    if (std::string_view(text).front() == '{') return nullptr;
    fake_cf.strings.resize(static_cast<std::size_t>(fake_cf.next_reference));
    fake_cf.strings.back() = text;
    return FakeCoreFoundation::make_reference(fake_cf);
  };
  EXPECT_THROW(
      {
        try {
          harness.run_bridge();
        } catch (const TransportError& failure) {
          EXPECT_STREQ(failure.what(), "Cannot create macOS CoreFoundation string.");
          throw;
        }
      },
      TransportError);
  EXPECT_EQ(harness.world.sent.back(), "exit");
  EXPECT_FALSE(harness.screen_contains("Stopped."));
  // Both name strings released at close; the center never.
  EXPECT_EQ(std::count(fake_cf.calls.begin(), fake_cf.calls.end(), "release 2"), 1);
  EXPECT_EQ(std::count(fake_cf.calls.begin(), fake_cf.calls.end(), "release 3"), 1);
  EXPECT_EQ(std::count(fake_cf.calls.begin(), fake_cf.calls.end(), "release 1"), 0);
}

}  // namespace
}  // namespace corvanel

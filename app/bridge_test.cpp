#include "app/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/interruptible_wait.h"
#include "efb/efb_output.h"
#include "flight/geodesy.h"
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
  std::vector<double> post_times;  // the world's clock at each post
  bool fail_strings = false;

  static CFTypeRef make_reference(FakeCoreFoundation& fake) {
    return reinterpret_cast<CFTypeRef>(static_cast<std::uintptr_t>(fake.next_reference++));
  }
};
FakeCoreFoundation fake_cf;
// The clock of the world of the running test, read by the fake's post.
const double* fake_now = nullptr;

// Every fake records into this one list, in order, so tests can check the order of steps across
// PSX, the console and CoreFoundation: "psx send LINE", "psx exit", "psx close", "console clear",
// "console panel PSX_ROW_TEXT", "console live panel", "console write TEXT", "cf post",
// "cf release N".
std::vector<std::string> timeline;

std::string release_event(CFTypeRef reference) {
  return "release " + std::to_string(reinterpret_cast<std::uintptr_t>(reference));
}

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
                                                CFBoolean) {
    fake_cf.calls.push_back("post");
    if (fake_now) fake_cf.post_times.push_back(*fake_now);
    timeline.push_back("cf post");
  };
  api.CFRelease = [](CFTypeRef reference) {
    fake_cf.calls.push_back(release_event(reference));
    timeline.push_back("cf " + release_event(reference));
  };
  return api;
}

// One scripted event of a fake PSX connection: what a receive returns (or throws) and how much
// time passes.
struct Event {
  enum Kind { block, timeout, closed, closed_then_interrupt, interrupt, network_failure, unanswered, system_failure } kind;
  double seconds = 0.0;
  std::string text;
};
Event block_after(double seconds, std::string text) { return {Event::block, seconds, std::move(text)}; }
Event timeout() { return {Event::timeout, 1.0, ""}; }
Event closed() { return {Event::closed, 0.0, ""}; }
// The peer closes, and an interrupt arrives right after the receive returns.
Event closed_then_interrupt() { return {Event::closed_then_interrupt, 0.0, ""}; }
Event interrupt() { return {Event::interrupt, 0.0, ""}; }
Event network_failure() { return {Event::network_failure, 0.0, ""}; }
Event system_failure() { return {Event::system_failure, 0.0, ""}; }
// The keepalive probes went unanswered: PSX's computer has gone.
Event unanswered() { return {Event::unanswered, 0.0, ""}; }

struct World {
  double now = 1000.0;
  bool interrupt_at_next_check = false;
  std::vector<std::string> sent;  // every line sent on any connection, "#n " marks the attempt
  std::vector<std::string> screen;  // console writes, "<clear>" for each clear
  std::vector<double> pauses;
  std::deque<std::optional<std::deque<Event>>> attempts;  // nothing: the attempt fails
  bool interrupt_in_pause = false;
  int closes = 0;
  int opened = 0;  // connections opened so far
  std::vector<double> receive_timeouts;  // the longest wait of each receive, on every connection
  // Connection number (1 for the first opened) -> the send (1 for the first line) that fails.
  std::vector<std::pair<int, int>> failing_sends;
  std::vector<double> probe_waits;  // each wait of a search, as the prober was allowed it
};

class FakeConnection final : public PsxConnection {
 public:
  FakeConnection(World& world, std::deque<Event> events, int failing_send)
      : world_(world), events_(std::move(events)), failing_send_(failing_send) {}
  // Like a socket connection, one that is dropped without close is closed then.
  ~FakeConnection() override {
    if (!closed_) close();
  }
  void send_line(std::string_view line) override {
    if (++sends_ == failing_send_) throw NetworkError("send timed out");
    world_.sent.emplace_back(line);
    timeline.push_back("psx send " + std::string(line));
  }
  void send_exit() override {
    world_.sent.emplace_back("exit");
    timeline.push_back("psx exit");
  }
  ReceiveStatus receive(std::string& block, double timeout_seconds) override {
    if (events_.empty()) throw Interrupted{};
    world_.receive_timeouts.push_back(timeout_seconds);
    // A wait shorter than the event's delay times out and leaves the rest of the delay waiting.
    if ((events_.front().kind == Event::block || events_.front().kind == Event::timeout) &&
        events_.front().seconds > timeout_seconds + 1e-12) {
      world_.now += timeout_seconds;
      events_.front().seconds -= timeout_seconds;
      return ReceiveStatus::timed_out;
    }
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
      case Event::network_failure:
        throw NetworkError("recv: Connection reset by peer", ConnectionLoss::reset);
      case Event::unanswered:
        throw NetworkError("recv: Connection timed out", ConnectionLoss::stopped_answering);
      case Event::system_failure:
        throw std::system_error(std::make_error_code(std::errc::connection_reset), "recv");
    }
    throw Interrupted{};
  }
  void close() override {
    if (closed_) return;
    closed_ = true;
    ++world_.closes;
    timeline.push_back("psx close");
  }

 private:
  World& world_;
  std::deque<Event> events_;
  int failing_send_;
  int sends_ = 0;
  bool closed_ = false;
};

class FakeConnector final : public PsxConnector {
 public:
  explicit FakeConnector(World& world) : world_(world) {}
  std::unique_ptr<PsxConnection> open(const std::string&, int) override {
    if (world_.attempts.empty()) throw Interrupted{};
    auto attempt = std::move(world_.attempts.front());
    world_.attempts.pop_front();
    if (!attempt) throw NetworkError("refused");
    const int number = ++world_.opened;
    int failing_send = 0;
    for (const auto& [connection, send] : world_.failing_sends) {
      if (connection == number) failing_send = send;
    }
    return std::make_unique<FakeConnection>(world_, std::move(*attempt), failing_send);
  }

 private:
  World& world_;
};

// How a console write shows in the timeline.
std::string describe(std::string_view text) {
  if (text.find("Live Flight Data") != std::string_view::npos) return "console live panel";
  constexpr std::string_view PSX_ROW = "│ PSX        │ ";
  const std::size_t row = text.find(PSX_ROW);
  if (row == std::string_view::npos) return "console write " + std::string(text);
  std::string_view status = text.substr(row + PSX_ROW.size());
  status = status.substr(0, status.find(" │"));
  return "console panel " + std::string(status.substr(0, status.find_last_not_of(' ') + 1));
}

class FakeConsole final : public ConsoleOutput {
 public:
  explicit FakeConsole(World& world) : world_(world) {}
  void write(std::string_view text) override {
    world_.screen.emplace_back(text);
    timeline.push_back(describe(text));
  }
  void clear() override {
    world_.screen.emplace_back("<clear>");
    timeline.push_back("console clear");
  }

 private:
  World& world_;
};

struct Harness {
  World world;
  CoreFoundationApi api = fake_api();
  FakeConnector connector{world};
  FakeConsole console{world};
  StatusStyle status_style = StatusStyle::panels;

  Harness() {
    fake_cf = FakeCoreFoundation();
    fake_now = &world.now;
    timeline.clear();
  }
  ~Harness() { fake_now = nullptr; }

  void run_bridge(EfbSettings efb = {}, EfbNetwork* efb_network = nullptr,
                  const PsxSearchSystem* psx_search = nullptr) {
    run(BridgeEnvironment{
        .psx_host = psx_search ? "auto" : "127.0.0.1",
        .psx_port = 10747,
        .box_width = 60,
        .corefoundation = api,
        .connector = connector,
        .console = console,
        .monotonic_clock = [this] { return world.now; },
        .utc_clock = [] { return std::int64_t{52507}; },
        .pause =
            [this, advances = efb.enabled()](double seconds) {
              world.pauses.push_back(seconds);
              if (world.interrupt_in_pause) throw Interrupted{};
              if (advances) world.now += seconds;
            },
        .check_interrupt =
            [this] {
              if (world.interrupt_at_next_check) throw Interrupted{};
            },
        .status_style = status_style,
        .efb = efb,
        .make_efb_network =
            [efb_network](const EfbOutput::EventSink&, const EfbSendFailureSink&) {
              return std::unique_ptr<EfbNetwork>(new ForwardingNetwork(*efb_network));
            },
        .psx_search = psx_search,
    });
  }

  // Hands the bridge's sends to a network the test keeps.
  struct ForwardingNetwork final : EfbNetwork {
    explicit ForwardingNetwork(EfbNetwork& target) : target_(target) {}
    void send(const UdpTarget& target, std::string_view datagram) override { target_.send(target, datagram); }
    std::optional<ReceivedDatagram> receive_announcement() override { return target_.receive_announcement(); }
    EfbNetwork& target_;
  };

  int post_count() const { return static_cast<int>(fake_cf.posts.size()); }

  int exit_count() const {
    return static_cast<int>(std::count(world.sent.begin(), world.sent.end(), "exit"));
  }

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

  // Each post comes before the panel that shows it, and the first live panel after a clear.
  std::vector<std::string> posts_and_panels;
  for (const std::string& event : timeline) {
    if (event == "cf post" || event == "console live panel" || event == "console clear") {
      posts_and_panels.push_back(event);
    }
  }
  EXPECT_EQ(posts_and_panels,
            (std::vector<std::string>{"console clear", "console clear", "cf post", "console clear",
                                      "console live panel", "cf post", "console live panel"}));
}

TEST(Bridge, LeavesWithExitThenClosesTheConnectionThenTheTransport) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), interrupt()});
  harness.run_bridge();
  ASSERT_GE(timeline.size(), 5u);
  // The center is reference 1, the two name strings 2 and 3.
  EXPECT_EQ(std::vector<std::string>(timeline.end() - 5, timeline.end()),
            (std::vector<std::string>{"console write Stopped.\n", "psx exit", "psx close",
                                      "cf release 2", "cf release 3"}));
}

// A receive that fails (for example a connection reset) is a lost connection, not the end.
TEST(Bridge, FailedReceiveIsALostConnection) {
  for (const Event& failure : {network_failure(), system_failure()}) {
    Harness harness;
    harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), failure});
    harness.world.attempts.push_back(std::deque<Event>{timeout(), interrupt()});
    ASSERT_NO_THROW(harness.run_bridge()) << failure.kind;
    EXPECT_TRUE(harness.screen_contains("Reconnecting")) << failure.kind;
    EXPECT_EQ(harness.world.pauses, std::vector<double>{2.0}) << failure.kind;
    EXPECT_EQ(harness.world.opened, 2) << failure.kind;
    // The failed connection is closed without "exit"; only the one held at the interrupt gets it.
    EXPECT_EQ(harness.exit_count(), 1) << failure.kind;
    EXPECT_EQ(harness.world.sent.back(), "exit") << failure.kind;
    const auto reconnecting = std::find(timeline.begin(), timeline.end(), "console panel Reconnecting");
    ASSERT_NE(reconnecting, timeline.end()) << failure.kind;
    EXPECT_EQ(*std::prev(reconnecting, 2), "psx close") << failure.kind;
    EXPECT_EQ(harness.world.screen.back(), "Stopped.\n") << failure.kind;
  }
}

// The event log tells why the connection was lost; the next connection follows as after any loss.
TEST(Bridge, TheEventLogTellsWhyTheConnectionWasLost) {
  struct Case {
    Event loss;
    const char* line;
  };
  const std::string lost = "1970-01-01T14:35:07Z Reconnecting: connection to 127.0.0.1:10747 lost";
  for (const Case& c : {Case{closed(), " (closed by PSX)\n"}, Case{network_failure(), " (connection reset)\n"},
                        Case{unanswered(), " (PSX stopped answering)\n"}, Case{system_failure(), "\n"}}) {
    Harness harness;
    harness.status_style = StatusStyle::event_log;
    harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), c.loss});
    harness.world.attempts.push_back(std::deque<Event>{interrupt()});
    ASSERT_NO_THROW(harness.run_bridge()) << c.line;
    EXPECT_TRUE(harness.screen_contains(lost + c.line)) << c.line;
    EXPECT_EQ(harness.world.opened, 2) << c.line;
  }
}

// A registration line that cannot be sent abandons the attempt: the connection is closed without
// "exit", the waiting panel shows, and after the pause the next attempt registers afresh.
TEST(Bridge, FailedRegistrationSendAbandonsTheAttempt) {
  const std::vector<std::string> registration = {"clientName=Corvanel", "demand=Qs483",
                                                 "demand=Qi271", "demand=Qi219", "demand=Qs562"};
  for (int failing = 1; failing <= 5; ++failing) {
    Harness harness;
    harness.world.attempts.push_back(std::deque<Event>{});
    harness.world.attempts.push_back(std::deque<Event>{timeout(), interrupt()});
    harness.world.failing_sends = {{1, failing}};
    ASSERT_NO_THROW(harness.run_bridge()) << "failing line " << failing;
    std::vector<std::string> expected_sent(registration.begin(), registration.begin() + failing - 1);
    expected_sent.insert(expected_sent.end(), registration.begin(), registration.end());
    expected_sent.push_back("exit");
    EXPECT_EQ(harness.world.sent, expected_sent) << "failing line " << failing;
    EXPECT_EQ(harness.world.pauses, std::vector<double>{2.0}) << "failing line " << failing;
    const std::string waiting = "console panel Waiting for 127.0.0.1:10747";
    const auto shown = std::find(timeline.begin(), timeline.end(), waiting);
    ASSERT_NE(shown, timeline.end()) << "failing line " << failing;
    EXPECT_EQ(*std::prev(shown, 2), "psx close") << "failing line " << failing;
    EXPECT_EQ(harness.world.closes, 2) << "failing line " << failing;
    EXPECT_TRUE(harness.screen_contains("Connected (127.0.0.1:10747)")) << "failing line " << failing;
  }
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

// A line cut off by the loss of a connection is gone with it: the new connection's first line
// (here the position, without which the state is not ready) is read by itself, never as the end of
// the cut one.
TEST(Bridge, NewConnectionStartsFromAnEmptyReceiveBuffer) {
  Harness harness;
  harness.world.attempts.push_back(
      std::deque<Event>{block_after(0.1, READY_BLOCK + "Qi2"), closed()});
  harness.world.attempts.push_back(std::deque<Event>{block_after(3.0, READY_BLOCK), interrupt()});
  harness.run_bridge();
  EXPECT_EQ(harness.post_count(), 2);  // one on each connection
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

// Records what the EFB outputs send: the world's time, the message ID (the first four characters
// of XGPS text) and, for a heartbeat, its "GPS position valid" bit.
struct RecordingEfbNetwork final : EfbNetwork {
  explicit RecordingEfbNetwork(const World& world) : world_(world) {}
  void send(const UdpTarget&, std::string_view datagram) override {
    const bool gdl90 = datagram.front() == 0x7E;
    const auto id = gdl90 ? static_cast<unsigned char>(datagram[1]) : 0xFF;
    sent.push_back({world_.now, gdl90 ? std::to_string(id) : std::string(datagram.substr(0, 4)),
                    id == 0 && (static_cast<unsigned char>(datagram[2]) & 0x80) != 0, std::string(datagram)});
    timeline.push_back("efb " + sent.back().id);
  }
  std::optional<ReceivedDatagram> receive_announcement() override { return std::nullopt; }
  struct Sent {
    double at;
    std::string id;  // "0" heartbeat, "101" ForeFlight, "10" ownship, "11" geometric altitude
    bool gps_valid;
    std::string datagram;
  };
  std::vector<double> times_of(std::string_view id) const {
    std::vector<double> times;
    for (const Sent& sent_one : sent) {
      if (sent_one.id == id) times.push_back(sent_one.at);
    }
    return times;
  }
  std::vector<Sent> sent;
  const World& world_;
};

EfbSettings gdl90_and_xgps() {
  EfbSettings efb;
  efb.gdl90_targets = {{"192.0.2.10", 4000}};
  efb.xgps_targets = {{"192.0.2.11", 49002}};
  efb.callsign = "PSX";
  return efb;
}

TEST(Bridge, EfbHeartbeatKeepsItsSecondThroughFailedAttemptsAndPositionsGoOutFiveTimesASecond) {
  Harness harness;
  harness.world.attempts.push_back(std::nullopt);  // refused: "Waiting for", 2 s pause
  harness.world.attempts.push_back(std::nullopt);
  harness.world.attempts.push_back(std::deque<Event>{
      block_after(0.25, READY_BLOCK),  // ready: positions from the next frame on
      timeout(),
      timeout(),
  });
  RecordingEfbNetwork network(harness.world);
  harness.run_bridge(gdl90_and_xgps(), &network);

  // Each 2 s pause is cut where the heartbeat is due, into waits of at most a second; each
  // receive where the next message is due: a position once there is one to send.
  for (const double pause : harness.world.pauses) EXPECT_LE(pause, 1.0 + 1e-9);
  for (std::size_t i = 1; i < harness.world.receive_timeouts.size(); ++i) {
    EXPECT_LE(harness.world.receive_timeouts[i], 0.2 + 1e-9) << i;
  }
  const std::vector<double> heartbeats = network.times_of("0");
  // 1000 (start), 1001, ... through the two pauses and the connection, on one grid.
  ASSERT_GE(heartbeats.size(), 6u);
  for (std::size_t i = 0; i < heartbeats.size(); ++i) {
    EXPECT_NEAR(heartbeats[i], 1000.0 + static_cast<double>(i), 1e-6) << i;
  }
  // From the ready state on, five positions a second on the same grid, while PSX is silent too.
  for (const char* id : {"10", "11", "XATT"}) {
    const std::vector<double> times = network.times_of(id);
    ASSERT_GE(times.size(), 10u) << id;
    EXPECT_GE(times.front(), 1004.25) << id;
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.2, 1e-6) << id << " " << i;
  }
  const std::vector<double> xgps = network.times_of("XGPS");
  ASSERT_GE(xgps.size(), 2u);
  for (std::size_t i = 1; i < xgps.size(); ++i) EXPECT_NEAR(xgps[i] - xgps[i - 1], 1.0, 1e-6) << i;
  // GPS valid only once a position is there.
  bool positioned = false;
  for (const auto& sent : network.sent) {
    if (sent.id == "10") positioned = true;
    if (sent.id == "0" && sent.at < 1004.25) {
      EXPECT_FALSE(sent.gps_valid) << sent.at;
    }
    if (sent.id == "0" && positioned) {
      EXPECT_TRUE(sent.gps_valid) << sent.at;
    }
  }
  EXPECT_TRUE(positioned);
  // The row is cut to the panel's value field like any other.
  EXPECT_TRUE(harness.screen_contains("│ EFB        │ GDL90 192.0.2.10:4000; XGPS 192.0.2.11:4900 │"));
}

// A prober whose every probe waits PROBE_SECONDS in the waits the bridge allows, serving the
// bridge between them; the probe of `psx_address` then finds PSX, whose connection is the
// world's next attempt.
class WaitingProber final : public PsxProber {
 public:
  static constexpr double PROBE_SECONDS = 3.0;
  WaitingProber(World& world, std::uint32_t psx_address) : world_(world), psx_address_(psx_address) {}
  ProbeOutcome probe(const std::vector<std::uint32_t>& addresses, int, const ProbeWaits& waits,
                     const std::function<void(std::size_t)>& progress) override {
    const double end = world_.now + PROBE_SECONDS;
    while (world_.now < end - 1e-9) {
      double wait = end - world_.now;
      if (waits.longest_wait_seconds) wait = std::min(wait, waits.longest_wait_seconds());
      world_.probe_waits.push_back(wait);
      world_.now += wait;
      waits.between_waits();
    }
    progress(addresses.size());
    ProbeOutcome outcome;
    if (addresses != std::vector<std::uint32_t>{psx_address_}) return outcome;
    FakeConnector connector(world_);
    outcome.found = psx_address_;
    outcome.connection = connector.open("", 0);
    return outcome;
  }

 private:
  World& world_;
  std::uint32_t psx_address_;
};

class NoCache final : public PsxAddressCache {
 public:
  CachedPsxAddress read() override { return {0x0A000005, ""}; }  // 10.0.0.5
  std::string write(std::uint32_t) override { return ""; }
};

// With -ip auto the EFB heartbeat keeps its second through a search (its waits cut where the
// heartbeat is due); the connection that proved PSX is kept: only the demands are sent on it, and
// what PSX sent first (its "id=" line and the welcome after it) is read as any other lines.
TEST(Bridge, ASearchKeepsTheEfbHeartbeatAndTheConnectionThatProvedPsxIsTheSession) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{
      block_after(0.0, "id=3\r\n" + READY_BLOCK),
      timeout(),
      timeout(),
  });
  RecordingEfbNetwork network(harness.world);
  WaitingProber prober(harness.world, 0x0A000005);
  NoCache cache;
  const PsxSearchSystem search{prober, [] { return std::vector<InterfaceEntry>{}; }, cache};
  harness.run_bridge(gdl90_and_xgps(), &network, &search);

  // This Mac, then the last address: two probes of 3 s, in waits of at most a second.
  ASSERT_GE(harness.world.probe_waits.size(), 6u);
  for (const double wait : harness.world.probe_waits) EXPECT_LE(wait, 1.0 + 1e-9);
  const std::vector<double> heartbeats = network.times_of("0");
  ASSERT_GE(heartbeats.size(), 7u);
  for (std::size_t i = 0; i < heartbeats.size(); ++i) {
    EXPECT_NEAR(heartbeats[i], 1000.0 + static_cast<double>(i), 1e-6) << i;
  }
  EXPECT_EQ(harness.world.sent, (std::vector<std::string>{"demand=Qs483", "demand=Qi271", "demand=Qi219",
                                                           "demand=Qs562", "exit"}));
  EXPECT_GE(harness.post_count(), 1);
  EXPECT_TRUE(harness.screen_contains("Connected (10.0.0.5:10747)"));
  EXPECT_TRUE(harness.screen_contains("Looking for PSX at 10.0.0.5"));
}

// The posts to ZedOdor do not change with EFB outputs on: the same texts at the same moments, also
// while PSX is silent (the receive timeout of a whole second drives them then), and without EFB
// outputs every wait is whole: no wake-up more than before.
TEST(Bridge, PostsAreTheSameWithAndWithoutEfbAndWithoutItTheWaitsAreWhole) {
  const auto script = [] {
    return std::deque<Event>{block_after(0.125, READY_BLOCK), block_after(0.3, "Qi271=450\n"),
                             block_after(0.3, "Qi271=451\n"), block_after(0.05, "Qi271=452\n"),
                             timeout(), timeout(), block_after(0.7, "Qi271=453\n"), block_after(0.9, "Qi271=454\n"),
                             timeout(), interrupt()};
  };
  Harness plain;
  plain.world.attempts.push_back(script());
  plain.run_bridge();
  const std::vector<std::string> plain_posts = fake_cf.posts;
  const std::vector<double> plain_times = fake_cf.post_times;
  EXPECT_EQ(plain.world.receive_timeouts, std::vector<double>(10, 1.0));

  Harness with_efb;
  with_efb.world.attempts.push_back(script());
  RecordingEfbNetwork network(with_efb.world);
  with_efb.run_bridge(gdl90_and_xgps(), &network);
  EXPECT_EQ(fake_cf.posts, plain_posts);
  ASSERT_EQ(fake_cf.post_times.size(), plain_times.size());
  EXPECT_EQ(plain_times.size(), 7u);
  // The same moments, but for the rounding of the fake clock's sums of shorter waits.
  for (std::size_t i = 0; i < plain_times.size(); ++i) EXPECT_NEAR(fake_cf.post_times[i], plain_times[i], 1e-9) << i;
  EXPECT_GT(with_efb.world.receive_timeouts.size(), 30u);
}

// Once the connection is lost no position goes out, and the heartbeat says so; the pause is cut
// for the heartbeat only.
TEST(Bridge, NoEfbPositionAfterTheConnectionIsLost) {
  Harness harness;
  harness.world.attempts.push_back(std::deque<Event>{block_after(0.1, READY_BLOCK), timeout(), closed()});
  harness.world.attempts.push_back(std::deque<Event>{interrupt()});
  RecordingEfbNetwork network(harness.world);
  harness.run_bridge(gdl90_and_xgps(), &network);
  const double lost_at = 1001.1;
  ASSERT_FALSE(network.times_of("10").empty());
  EXPECT_LE(network.times_of("10").back(), lost_at);
  EXPECT_LE(network.times_of("XATT").back(), lost_at);
  for (const auto& sent : network.sent) {
    if (sent.at > lost_at) {
      EXPECT_TRUE(sent.id == "0" || sent.id == "101") << sent.id << " at " << sent.at;
    }
    if (sent.at > lost_at && sent.id == "0") {
      EXPECT_FALSE(sent.gps_valid) << sent.at;
    }
  }
  EXPECT_EQ(harness.world.pauses.size(), 3u);  // to 1002, to 1003, to the end of the 2 s
}

// A Qs121 line of a level aircraft with no speed through the air: heading, position, altitude.
std::string position_line(double heading_deg, const GeoPoint& point, double altitude_ft) {
  constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
  std::ostringstream line;
  line.precision(17);
  line << "Qs121=0;0;" << heading_deg * RADIANS_PER_DEGREE << ';' << altitude_ft * 1000.0 << ";0;"
       << point.latitude_deg * RADIANS_PER_DEGREE << ';' << point.longitude_deg * RADIANS_PER_DEGREE << '\n';
  return line.str();
}

// The message of a framed GDL90 datagram: flags and CRC removed, escapes undone.
std::vector<std::uint8_t> unframed(const std::string& datagram) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 1; i + 1 < datagram.size(); ++i) {
    auto byte = static_cast<std::uint8_t>(datagram[i]);
    if (byte == 0x7D) byte = static_cast<std::uint8_t>(datagram[++i] ^ 0x20);
    bytes.push_back(byte);
  }
  bytes.resize(bytes.size() - 2);
  return bytes;
}

// PSX's lines of an aircraft on the ground and just after lift-off, decoded as the bridge decodes
// them: the ownship report says "heading (true)" and carries the nose's direction wherever the
// track would mislead (parked: 0; pushback: backwards), the XGPS line the same, and the track once
// airborne.
TEST(Bridge, OnTheGroundTheEfbOutputsCarryTheTrueHeadingAsSuch) {
  struct Case {
    const char* what;
    double heading_deg;
    double moving_kt;     // along `moving_deg`, as PSX's positions show and Qi271 says
    double moving_deg;
    double agl_ft;        // Qi219
    int track_type;       // the low two bits of the miscellaneous field
    double direction_deg; // of the ownship report and the XGPS line
  };
  const Case cases[] = {
      {"parked at heading 270", 270.0, 0.0, 0.0, 0.0, 3, 270.0},
      {"pushback at 3 kt", 270.0, 3.0, 90.0, 0.0, 3, 270.0},
      {"take-off roll", 270.0, 140.0, 270.0, 0.0, 3, 270.0},
      {"climbing out with a crosswind", 270.0, 160.0, 275.625, 300.0, 1, 275.625},
  };
  for (const Case& c : cases) {
    Harness harness;
    std::deque<Event> events;
    GeoPoint point{51.4706, -0.4619};
    const std::string air_data = "Qs483=1400;15;-2;270;25;-35\nQi219=" + std::to_string(c.agl_ft) +
                                 "\nQi271=" + std::to_string(c.moving_kt) + "\n";
    for (int step = 0; step < 12; ++step) {
      events.push_back(block_after(0.25, position_line(c.heading_deg, point, 83.0 + c.agl_ft) + air_data));
      point = destination_point(point.latitude_deg, point.longitude_deg, c.moving_deg, c.moving_kt * 0.25 / 3600.0);
    }
    harness.world.attempts.push_back(events);
    RecordingEfbNetwork network(harness.world);
    harness.run_bridge(gdl90_and_xgps(), &network);
    std::vector<std::uint8_t> report;
    std::string xgps;
    for (const auto& sent : network.sent) {
      if (sent.id == "10") report = unframed(sent.datagram);
      if (sent.id == "XGPS") xgps = sent.datagram;
    }
    ASSERT_EQ(report.size(), 28u) << c.what;
    EXPECT_EQ(report[12] & 0x3, c.track_type) << c.what;
    EXPECT_EQ(report[12] & 0x8, c.agl_ft > 25.0 ? 0x8 : 0) << c.what;  // airborne
    EXPECT_EQ(report[17], static_cast<int>(std::lround(c.direction_deg * 256.0 / 360.0)) % 256) << c.what;
    double longitude = 0, latitude = 0, altitude_m = 0, track = 0, speed_m_s = 0;
    ASSERT_EQ(std::sscanf(xgps.c_str(), "XGPSCorvanel,%lf,%lf,%lf,%lf,%lf", &longitude, &latitude, &altitude_m,
                          &track, &speed_m_s), 5)
        << c.what << ": " << xgps;
    EXPECT_NEAR(track, c.direction_deg, 0.01) << c.what;
  }
}

}  // namespace
}  // namespace corvanel

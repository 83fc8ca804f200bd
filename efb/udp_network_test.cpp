// The EFB outputs' real network on loopback, with a resolver of the test's own: a host name is
// looked up without holding up the sends (and so the main loop), a numeric address is not
// looked up at all.

#include "efb/udp_network.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/printable_text.h"

namespace corvanel {
namespace {

// A UDP socket bound to a loopback port.
class LoopbackReceiver {
 public:
  // On `port` of `host` (a 127.0.0.0/8 address), or on a free port when it is 0.
  explicit LoopbackReceiver(int port = 0, const char* host = "127.0.0.1") : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &address.sin_addr);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot bind a loopback UDP socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackReceiver() { close(fd_); }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  int port() const { return port_; }

  // The datagrams waiting, without waiting for more.
  int drain() {
    int count = 0;
    while (!receive(0).empty()) ++count;
    return count;
  }

  // The next datagram, or nothing when none arrives within `timeout_ms`.
  std::string receive(int timeout_ms) {
    pollfd waiting{fd_, POLLIN, 0};
    if (poll(&waiting, 1, timeout_ms) <= 0) return {};
    char buffer[256];
    const ssize_t received = recv(fd_, buffer, sizeof buffer, 0);
    return received > 0 ? std::string(buffer, static_cast<std::size_t>(received)) : std::string();
  }

 private:
  int fd_;
  int port_ = 0;
};

bool numeric_only(const addrinfo* hints) { return (hints->ai_flags & AI_NUMERICHOST) != 0; }

TEST(UdpNetwork, ANameIsLookedUpWhileSendsGoOnAndItsAddressIsUsedOnceKnown) {
  LoopbackReceiver ipad;
  std::promise<void> answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<bool> resolver_returned{false};
  // The name resolves to loopback once the test lets it; a resolver that is waited for returns
  // after 10 s on its own, so that the failure shows as a failed expectation, not a hang.
  ResolveFunction resolve = [answered, &resolver_returned](const char* host, const char* service,
                                                          const addrinfo* hints, addrinfo** result) {
    if (numeric_only(hints)) return ::getaddrinfo(host, service, hints, result);
    answered.wait_for(std::chrono::seconds(10));
    resolver_returned = true;
    return ::getaddrinfo("127.0.0.1", service, hints, result);
  };
  const auto network = make_udp_network(false, [](std::string_view) {}, resolve);
  const UdpTarget target{"ipad.example", ipad.port()};

  network->send(target, "before");
  EXPECT_FALSE(resolver_returned) << "the send waited for the look-up";
  EXPECT_EQ(ipad.receive(0), "");

  answer.set_value();
  std::string arrived;
  for (int attempt = 0; attempt < 100 && arrived.empty(); ++attempt) {
    network->send(target, "after");
    arrived = ipad.receive(50);
  }
  EXPECT_EQ(arrived, "after");
}

TEST(UdpNetwork, ANumericAddressIsNeverLookedUp) {
  LoopbackReceiver ipad;
  int lookups = 0;
  ResolveFunction resolve = [&lookups](const char* host, const char* service, const addrinfo* hints,
                                       addrinfo** result) {
    if (!numeric_only(hints)) ++lookups;
    return ::getaddrinfo(host, service, hints, result);
  };
  const auto network = make_udp_network(false, [](std::string_view) {}, resolve);
  network->send({"127.0.0.1", ipad.port()}, "first");
  EXPECT_EQ(ipad.receive(2000), "first");
  EXPECT_EQ(lookups, 0);
}

// `count` loopback UDP ports where nothing listens, below the ranges from which Linux and macOS
// give ports to sockets that do not choose one (32768 and up), so that none of the program's own
// sockets can be given one: found by binding them all and let go at once.
std::vector<int> closed_ports(int count) {
  std::vector<int> ports;
  std::vector<int> held;
  for (int port = 20000 + getpid() % 10000; port < 32768 && static_cast<int>(ports.size()) < count; ++port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      ports.push_back(port);
      held.push_back(fd);
    } else if (fd >= 0) {
      close(fd);
    }
  }
  for (const int fd : held) close(fd);
  if (static_cast<int>(ports.size()) < count) ADD_FAILURE() << "not enough free UDP ports below 32768";
  return ports;
}

int closed_port() { return closed_ports(1).at(0); }

// What the network told of episodes of send failures.
struct Told {
  UdpTarget target;
  NetworkFailure failure;
  EfbSendEpisode change;
};

// Sends to a port where nothing listens come back refused (ICMP "port unreachable" on a connected
// socket): told once, and the target is not listening, while a second target goes on receiving
// every datagram. Once something listens there and sends go out without refusal for 5 s (on the
// test's clock), that is told once too.
TEST(UdpNetwork, NothingListeningIsToldOnceAndClearsWhenSomethingListens) {
  double now = 100.0;
  std::vector<Told> told;
  const auto network = make_udp_network(
      false, [](std::string_view) {}, ::getaddrinfo,
      [&told](const UdpTarget& target, const NetworkFailure& failure, EfbSendEpisode change) {
        told.push_back({target, failure, change});
      },
      [&now] { return now; });
  LoopbackReceiver other;
  const UdpTarget silent{"127.0.0.1", closed_port()};
  const UdpTarget listening{"127.0.0.1", other.port()};
  // Sends 5 a second on the test's clock; the real pause lets the ICMP message arrive.
  int sent_to_other = 0;
  int received_by_other = 0;
  const auto send_for = [&](double seconds) {
    for (const double end = now + seconds; now < end; now += 0.2) {
      network->send(silent, "position");
      network->send(listening, "position");
      ++sent_to_other;
      poll(nullptr, 0, 5);
      received_by_other += other.drain();
    }
  };

  send_for(3.0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].target, silent);
  EXPECT_EQ(told[0].failure, (NetworkFailure{FailureCause::refused, AddressKind::loopback}));
  EXPECT_EQ(told[0].change, EfbSendEpisode::began);
  EXPECT_TRUE(network->not_listening(silent));
  EXPECT_FALSE(network->not_listening(listening));
  send_for(10.0);
  EXPECT_EQ(told.size(), 1u) << "told again within the episode";
  EXPECT_EQ(received_by_other, sent_to_other) << "a refusal held up the other target";

  LoopbackReceiver app(silent.port);
  send_for(4.8);
  EXPECT_TRUE(network->not_listening(silent)) << "cleared before 5 s without refusal";
  EXPECT_EQ(told.size(), 1u);
  send_for(1.0);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1].target, silent);
  EXPECT_EQ(told[1].change, EfbSendEpisode::over);
  EXPECT_FALSE(network->not_listening(silent));
  EXPECT_GE(app.drain(), 25);
}

// The network of a test on its clock `now`, its events and episodes kept.
struct ClockedNetwork {
  explicit ClockedNetwork(std::atomic<double>& now, ResolveFunction resolve)
      : network(make_udp_network(
            false, [this](std::string_view text) { events.emplace_back(text); }, std::move(resolve),
            [this](const UdpTarget& target, const NetworkFailure& failure, EfbSendEpisode change) {
              told.push_back({target, failure, change});
            },
            [&now] { return now.load(); })) {}
  std::vector<std::string> events;
  std::vector<Told> told;
  std::unique_ptr<EfbNetwork> network;
};

// However many targets there are, each keeps its socket and its episode: every closed port's
// refusal is told once, and the one open target among them gets every datagram of its 5 a
// second. Also beside apps whose announced ports keep changing, each new port a new target and
// the old one let go of, as the outputs do. Sends are spread 1 ms apart in real time, so that
// the refusals come even where the system gives no more than 1000 ICMP answers a second.
TEST(UdpNetwork, EveryTargetKeepsItsStateHoweverManyThereAre) {
  struct Case {
    int closed;    // targets on closed ports, sent to every round
    int churning;  // announcers on 127.0.0.2 and up, each on a new closed port every round
  };
  for (const Case c : {Case{1, 0}, Case{63, 0}, Case{64, 0}, Case{100, 0}, Case{1, 8}}) {
    SCOPED_TRACE("closed " + std::to_string(c.closed) + ", churning " + std::to_string(c.churning));
    std::atomic<double> now{100.0};
    ClockedNetwork clocked(now, ::getaddrinfo);
    EfbNetwork* const network = clocked.network.get();
    const std::vector<Told>& told = clocked.told;
    constexpr int ROUNDS = 15;  // 3 s at 5 a second
    const std::vector<int> ports = closed_ports(c.closed + c.churning * ROUNDS);
    ASSERT_EQ(static_cast<int>(ports.size()), c.closed + c.churning * ROUNDS);
    std::vector<UdpTarget> closed;
    for (int i = 0; i < c.closed; ++i) closed.push_back({"127.0.0.1", ports[static_cast<std::size_t>(i)]});
    LoopbackReceiver open;
    const UdpTarget open_target{"127.0.0.1", open.port()};
    int received = 0;
    std::vector<UdpTarget> churning;
    for (int round = 0; round < ROUNDS; ++round, now = now + 0.2) {
      for (int a = 0; a < c.churning; ++a) {
        const UdpTarget moved{"127.0.0." + std::to_string(a + 2),
                              ports[static_cast<std::size_t>(c.closed + round * c.churning + a)]};
        if (round > 0) network->forget(churning[static_cast<std::size_t>(a)]);
        if (round == 0) churning.push_back(moved);
        churning[static_cast<std::size_t>(a)] = moved;
        network->send(moved, "position");
        poll(nullptr, 0, 1);
      }
      for (const UdpTarget& target : closed) {
        network->send(target, "position");
        poll(nullptr, 0, 1);
      }
      network->send(open_target, "position");
      poll(nullptr, 0, 1);
      received += open.drain();
    }
    for (const UdpTarget& target : closed) {
      const auto count = std::count_if(told.begin(), told.end(), [&](const Told& t) { return t.target == target; });
      EXPECT_EQ(count, 1) << "told " << count << " times of " << endpoint_text(target.host, target.port);
      EXPECT_TRUE(network->not_listening(target));
      if (::testing::Test::HasFailure()) break;
    }
    for (const Told& t : told) {
      EXPECT_EQ(t.change, EfbSendEpisode::began) << endpoint_text(t.target.host, t.target.port);
      EXPECT_NE(t.target, open_target);
    }
    EXPECT_EQ(received, ROUNDS) << "the open target missed datagrams";
    if (::testing::Test::HasFailure()) break;
  }
}

// A target let go of while its device refuses takes its episode with it, told as forgotten (not as
// over: nothing is known of its end); sent to again, it starts afresh.
TEST(UdpNetwork, AForgottenTargetTakesItsEpisodeWithIt) {
  std::atomic<double> now{100.0};
  ClockedNetwork clocked(now, ::getaddrinfo);
  const UdpTarget silent{"127.0.0.1", closed_port()};
  const auto send_for = [&](double seconds) {
    for (const double end = now + seconds; now < end; now = now + 0.2) {
      clocked.network->send(silent, "position");
      poll(nullptr, 0, 2);
    }
  };
  send_for(1.0);
  ASSERT_EQ(clocked.told.size(), 1u);
  clocked.network->forget(silent);
  ASSERT_EQ(clocked.told.size(), 2u);
  EXPECT_EQ(clocked.told[1].change, EfbSendEpisode::forgotten);
  EXPECT_EQ(clocked.told[1].failure, (NetworkFailure{FailureCause::refused, AddressKind::loopback}));
  EXPECT_FALSE(clocked.network->not_listening(silent));
  clocked.network->forget(silent);
  EXPECT_EQ(clocked.told.size(), 2u);
  send_for(1.0);
  ASSERT_EQ(clocked.told.size(), 3u);
  EXPECT_EQ(clocked.told[2].change, EfbSendEpisode::began);
}

// A resolver of the test's own for the names of the targets: each name gives the addresses the
// test sets (or, with none set, "not found"), after the test lets it answer; numeric addresses go
// to the system's. It notes the test's clock at each look-up.
class FakeResolver {
 public:
  explicit FakeResolver(const std::atomic<double>& now) : shared_(std::make_shared<Shared>(now)) {}
  ~FakeResolver() { release(); }
  FakeResolver(const FakeResolver&) = delete;
  FakeResolver& operator=(const FakeResolver&) = delete;

  void answer(std::optional<std::string> address) {
    if (address) {
      answer_in_turn({{*address}});
    } else {
      answer_in_turn({});
    }
  }
  // The n-th look-up from now on gives the addresses of `answers[n % size]`, in their order.
  void answer_in_turn(std::vector<std::vector<std::string>> answers) {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->answers = std::move(answers);
    shared_->answered = 0;
  }
  // Holds every look-up until release (a resolver that never answers), at most 10 s.
  void hold() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->held = true;
  }
  void release() {
    {
      const std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->held = false;
    }
    shared_->released.notify_all();
  }
  std::vector<double> lookup_times() const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lookup_times;
  }

  // The resolver call; what it shares with the test lives on with the look-ups that use it.
  ResolveFunction function() {
    return [shared = shared_](const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
      if (numeric_only(hints)) return ::getaddrinfo(host, service, hints, result);
      std::unique_lock<std::mutex> lock(shared->mutex);
      shared->lookup_times.push_back(shared->now.load());
      shared->released.wait_for(lock, std::chrono::seconds(10), [&shared] { return !shared->held; });
      if (shared->answers.empty()) return EAI_NONAME;
      const std::vector<std::string> addresses = shared->answers[shared->answered++ % shared->answers.size()];
      lock.unlock();
      return chained_addresses(addresses, service, hints, result);
    };
  }

 private:
  // The system's answers for each numeric address of `addresses`, chained in their order.
  static int chained_addresses(const std::vector<std::string>& addresses, const char* service,
                               const addrinfo* hints, addrinfo** result) {
    *result = nullptr;
    addrinfo** tail = result;
    for (const std::string& address : addresses) {
      if (const int status = ::getaddrinfo(address.c_str(), service, hints, tail); status != 0) {
        if (*result != nullptr) freeaddrinfo(*result);
        *result = nullptr;
        return status;
      }
      while (*tail != nullptr) tail = &(*tail)->ai_next;
    }
    return 0;
  }

  struct Shared {
    explicit Shared(const std::atomic<double>& clock) : now(clock) {}
    const std::atomic<double>& now;  // read before a look-up waits, while the test runs
    std::mutex mutex;
    std::condition_variable released;
    std::vector<std::vector<std::string>> answers;
    std::size_t answered = 0;
    bool held = false;
    std::vector<double> lookup_times;
  };
  std::shared_ptr<Shared> shared_;
};

// Sends to `target` every 5 ms of real time, the test's clock standing still, until `arrived`
// holds (a look-up has ended and its address is taken); false after 5 s.
bool send_until(EfbNetwork& network, const UdpTarget& target, const std::function<bool()>& arrived) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    network.send(target, "position");
    poll(nullptr, 0, 5);
    if (arrived()) return true;
  }
  return false;
}

// A network on the test's clock whose names resolve, through FakeResolver, to 127.0.0.2 at first.
class UdpNetworkName : public ::testing::Test {
 protected:
  UdpNetworkName() { resolver.answer("127.0.0.2"); }
  std::atomic<double> now{100.0};
  FakeResolver resolver{now};
  ClockedNetwork clocked{now, resolver.function()};
  EfbNetwork& network = *clocked.network;

  // Sends to `target` every 0.2 s of the test's clock from `from` until `until`, 2 ms of real time
  // apart; returns how many of those datagrams `receiver` did not get.
  int lost_while_sending(const UdpTarget& target, LoopbackReceiver& receiver, double from, double until) {
    int lost = 0;
    for (now = from; now < until; now = now + 0.2) {
      network.send(target, "position");
      poll(nullptr, 0, 2);
      lost += 1 - receiver.drain();
    }
    return lost;
  }
};

// A name is looked up again every 30 s and follows its new address, told once; when sends to it
// are refused it is looked up again, but not sooner than 5 s after the last look-up began.
TEST_F(UdpNetworkName, IsLookedUpAgainAndFollowsItsAddress) {
  LoopbackReceiver old_address(0, "127.0.0.2");
  auto new_address = std::make_unique<LoopbackReceiver>(old_address.port(), "127.0.0.1");
  const UdpTarget ipad{"ipad.test", old_address.port()};

  ASSERT_TRUE(send_until(network, ipad, [&] { return old_address.drain() > 0; }));
  EXPECT_EQ(clocked.events, (std::vector<std::string>{"EFB: ipad.test is 127.0.0.2"}));
  EXPECT_EQ(network.current_address(ipad), "127.0.0.2");
  resolver.answer("127.0.0.1");
  for (; now < 129.9; now = now + 0.2) {
    network.send(ipad, "position");
    poll(nullptr, 0, 1);
  }
  EXPECT_EQ(resolver.lookup_times(), (std::vector<double>{100.0})) << "looked up again within 30 s";
  EXPECT_EQ(new_address->drain(), 0);
  now = 130.0;
  ASSERT_TRUE(send_until(network, ipad, [&] { return new_address->drain() > 0; }));
  EXPECT_EQ(clocked.events.back(), "EFB: ipad.test is now 127.0.0.1");
  EXPECT_EQ(network.current_address(ipad), "127.0.0.1");
  old_address.drain();

  // The new address refuses, and the name gives the old one again.
  new_address.reset();
  resolver.answer("127.0.0.2");
  for (now = 130.2; now < 134.9; now = now + 0.2) {
    network.send(ipad, "position");
    poll(nullptr, 0, 1);
  }
  ASSERT_FALSE(clocked.told.empty());
  EXPECT_EQ(clocked.told[0].failure.cause, FailureCause::refused);
  EXPECT_EQ(resolver.lookup_times().size(), 2u) << "looked up again within 5 s of the last";
  now = 135.0;
  ASSERT_TRUE(send_until(network, ipad, [&] { return old_address.drain() > 0; }));
  EXPECT_EQ(resolver.lookup_times(), (std::vector<double>{100.0, 130.0, 135.0}));
  EXPECT_EQ(clocked.events, (std::vector<std::string>{"EFB: ipad.test is 127.0.0.2", "EFB: ipad.test is now 127.0.0.1",
                                                      "EFB: ipad.test is now 127.0.0.2"}));
}

// A look-up that fails keeps the last address in use, told once however often it fails again
// (every 5 s); the next that succeeds is told too.
TEST_F(UdpNetworkName, WhoseLookUpFailsKeepsTheLastAddress) {
  LoopbackReceiver ipad_socket(0, "127.0.0.2");
  const UdpTarget ipad{"ipad.test", ipad_socket.port()};
  ASSERT_TRUE(send_until(network, ipad, [&] { return ipad_socket.drain() > 0; }));

  resolver.answer(std::nullopt);
  EXPECT_EQ(lost_while_sending(ipad, ipad_socket, 130.0, 150.0), 0)
      << "datagrams were lost while the name did not resolve";
  EXPECT_GE(resolver.lookup_times().size(), 4u);
  EXPECT_EQ(clocked.events, (std::vector<std::string>{
                                "EFB: ipad.test is 127.0.0.2",
                                "EFB: cannot look up ipad.test (not found); still sending to 127.0.0.2",
                            }));
  resolver.answer("127.0.0.2");
  now = 160.0;
  ASSERT_TRUE(send_until(network, ipad, [&] { return clocked.events.size() == 3; }));
  EXPECT_EQ(clocked.events.back(), "EFB: ipad.test is 127.0.0.2");
}

// A name that gives several addresses, in another order at each look-up, keeps the one in use and
// is told once; only when the address in use is no longer among them does it move to the first.
TEST_F(UdpNetworkName, WithSeveralAddressesKeepsTheOneInUse) {
  LoopbackReceiver in_use(0, "127.0.0.2");
  LoopbackReceiver other(in_use.port(), "127.0.0.3");
  LoopbackReceiver moved(in_use.port(), "127.0.0.4");
  const UdpTarget ipad{"ipad.test", in_use.port()};
  resolver.answer_in_turn({{"127.0.0.2", "127.0.0.3"}, {"127.0.0.3", "127.0.0.2"}, {"127.0.0.3", "::1", "127.0.0.2"}});
  ASSERT_TRUE(send_until(network, ipad, [&] { return in_use.drain() > 0; }));
  EXPECT_EQ(lost_while_sending(ipad, in_use, 100.2, 250.0), 0);
  EXPECT_EQ(resolver.lookup_times().size(), 5u);
  EXPECT_EQ(other.drain(), 0);
  EXPECT_EQ(network.current_address(ipad), "127.0.0.2");
  EXPECT_EQ(clocked.events, (std::vector<std::string>{"EFB: ipad.test is 127.0.0.2"}));

  resolver.answer_in_turn({{"127.0.0.4", "127.0.0.3"}});
  now = 260.0;
  ASSERT_TRUE(send_until(network, ipad, [&] { return moved.drain() > 0; }));
  EXPECT_EQ(clocked.events.back(), "EFB: ipad.test is now 127.0.0.4");
}

// A resolver for names whose look-ups fail slowly beside one that resolves at once, on a clock of
// its own that the test moves: a look-up of a name starting with "dead" fails (EAI_AGAIN) once
// the clock has gone `failing_s` past its start, any other name gives 127.0.0.2 at once.
class SlowlyFailingNames {
 public:
  explicit SlowlyFailingNames(double failing_s) : shared_(std::make_shared<Shared>(failing_s)) {}
  ~SlowlyFailingNames() {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->ending = true;  // the look-ups still under way fail at once
    shared_->changed.notify_all();
  }
  SlowlyFailingNames(const SlowlyFailingNames&) = delete;
  SlowlyFailingNames& operator=(const SlowlyFailingNames&) = delete;

  std::atomic<double>& now() { return shared_->now; }

  // Waits (at most 5 s of real time each) until every look-up started has reached the resolver,
  // moves the clock by `seconds`, and waits until every look-up due to fail has ended: so that
  // the test's sends see the look-ups exactly as its clock says they are. False on a time-out.
  bool advance(double seconds) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!settled(lock)) return false;
    shared_->now = shared_->now + seconds;
    shared_->changed.notify_all();
    return settled(lock);
  }

  // The clock's reading at each look-up of `name`.
  std::vector<double> lookup_times(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<double> times;
    for (const auto& [looked_up, at] : shared_->lookups) {
      if (looked_up == name) times.push_back(at);
    }
    return times;
  }

  ResolveFunction function() {
    return [shared = shared_](const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
      if (numeric_only(hints)) return ::getaddrinfo(host, service, hints, result);
      std::unique_lock<std::mutex> lock(shared->mutex);
      const double start = shared->now;
      shared->lookups.emplace_back(host, start);
      ++shared->in_resolver;
      int status = 0;
      if (std::string_view(host).substr(0, 4) == "dead") {
        const auto failing = shared->failing_at.insert(start + shared->failing_s);
        shared->changed.wait(lock, [&] { return shared->ending || shared->now >= start + shared->failing_s; });
        shared->failing_at.erase(failing);
        status = EAI_AGAIN;
      } else {
        addrinfo numeric = *hints;
        numeric.ai_flags = AI_NUMERICHOST;
        status = ::getaddrinfo("127.0.0.2", service, &numeric, result);
      }
      --shared->in_resolver;
      lock.unlock();
      shared->changed.notify_all();
      return status;
    };
  }

 private:
  struct Shared {
    explicit Shared(double failing) : failing_s(failing) {}
    const double failing_s;
    std::atomic<double> now{100.0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, double>> lookups;
    std::multiset<double> failing_at;  // when the look-ups under way of the dead names fail
    int in_resolver = 0;
    bool ending = false;
  };

  // With `lock` held: waits until no look-up of a dead name is overdue and every pending look-up
  // is in the resolver; false after 5 s.
  bool settled(std::unique_lock<std::mutex>& lock) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const bool overdue = std::any_of(shared_->failing_at.begin(), shared_->failing_at.end(),
                                       [&](double at) { return at <= shared_->now; });
      if (!overdue && shared_->in_resolver == pending_host_lookups()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // A look-up stops counting as pending after its resolver call returns, unannounced.
      shared_->changed.wait_for(lock, std::chrono::milliseconds(1));
    }
  }

  std::shared_ptr<Shared> shared_;
};

// Whether every look-up has ended, waiting at most 5 s.
bool no_lookups_pending() {
  for (int attempt = 0; attempt < 500 && pending_host_lookups() > 0; ++attempt) poll(nullptr, 0, 10);
  return pending_host_lookups() == 0;
}

// Four names whose look-ups fail slowly cannot keep the look-up slots from a fifth, though each
// is due again at once when its look-up took 5 s or more: the good name is looked up in the first
// slot that frees (within 5 s where the others fail within 5 s), and again when it is due, each
// time within one look-up of the others; its target gets every datagram from then on, and each
// failing name is told once. The failing names are sent to first, in every round.
TEST(UdpNetwork, NamesWhoseLookUpsFailSlowlyStarveNoOtherName) {
  for (const double failing_s : {4.0, 6.0, 10.0}) {
    SCOPED_TRACE("look-ups failing after " + std::to_string(failing_s) + " s");
    ASSERT_TRUE(no_lookups_pending());
    SlowlyFailingNames resolver(failing_s);
    ClockedNetwork clocked(resolver.now(), resolver.function());
    LoopbackReceiver live_socket(0, "127.0.0.2");
    std::vector<UdpTarget> dead;
    for (int i = 0; i < EFB_LOOKUPS_AT_ONCE; ++i) dead.push_back({"dead" + std::to_string(i) + ".test", 4000});
    const UdpTarget live{"live.test", live_socket.port()};
    int sent_since_looked_up = 0;
    int received = 0;
    for (int round = 0; round < 800; ++round) {  // 200 s, 4 rounds a second
      for (const UdpTarget& target : dead) clocked.network->send(target, "position");
      clocked.network->send(live, "position");
      if (!resolver.lookup_times("live.test").empty()) ++sent_since_looked_up;
      ASSERT_TRUE(resolver.advance(0.25));
      received += live_socket.drain();
    }
    const std::vector<double> looked_up = resolver.lookup_times("live.test");
    ASSERT_FALSE(looked_up.empty()) << "live.test was never looked up";
    EXPECT_LE(looked_up.front(), 100.0 + failing_s);
    for (std::size_t i = 1; i < looked_up.size(); ++i) {
      EXPECT_LE(looked_up[i] - looked_up[i - 1], EFB_LOOKUP_INTERVAL_SECONDS + failing_s + 0.25) << i;
    }
    EXPECT_GE(looked_up.size(), 5u);
    EXPECT_GE(received, sent_since_looked_up - 1);
    EXPECT_EQ(std::count(clocked.events.begin(), clocked.events.end(), "EFB: live.test is 127.0.0.2"), 1);
    for (const UdpTarget& target : dead) {
      const auto told = std::count_if(clocked.events.begin(), clocked.events.end(), [&](const std::string& event) {
        return event.find("cannot look up " + target.host + " ") != std::string::npos;
      });
      EXPECT_EQ(told, 1) << target.host;
      EXPECT_GE(resolver.lookup_times(target.host).size(), 10u) << target.host;
    }
  }
}

// A resolver that never answers holds up no send, to the name's target or any other, and not the
// network's end; each name has one look-up at a time, and the names' look-ups are bounded.
TEST(UdpNetwork, AResolverThatNeverAnswersHoldsUpNothing) {
  std::atomic<double> now{100.0};
  FakeResolver resolver(now);
  resolver.answer("127.0.0.1");
  resolver.hold();
  auto clocked = std::make_unique<ClockedNetwork>(now, resolver.function());
  LoopbackReceiver other;
  std::vector<UdpTarget> named;
  for (int i = 0; i < EFB_LOOKUPS_AT_ONCE + 2; ++i) named.push_back({"ipad" + std::to_string(i) + ".test", 4000});
  int sent = 0;
  int received = 0;
  double slowest_s = 0.0;
  for (; now < 200.0; now = now + 0.2) {
    const auto start = std::chrono::steady_clock::now();
    for (const UdpTarget& target : named) clocked->network->send(target, "position");
    clocked->network->send({"127.0.0.1", other.port()}, "position");
    slowest_s = std::max(slowest_s, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++sent;
    received += other.drain();
  }
  poll(nullptr, 0, 20);
  received += other.drain();
  EXPECT_EQ(received, sent);
  EXPECT_LT(slowest_s, 0.05);
  EXPECT_EQ(resolver.lookup_times().size(), static_cast<std::size_t>(EFB_LOOKUPS_AT_ONCE));
  EXPECT_EQ(clocked->network->current_address(named[0]), std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  clocked.reset();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.05)
      << "the network's end waited for the resolver";
}

}  // namespace
}  // namespace corvanel

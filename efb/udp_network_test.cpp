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

#include <atomic>
#include <cstdint>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace corvanel {
namespace {

// A UDP socket bound to a loopback port.
class LoopbackReceiver {
 public:
  // On `port`, or on a free one when it is 0.
  explicit LoopbackReceiver(int port = 0) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

// A loopback UDP port where nothing listens, below the ranges from which Linux and macOS give
// ports to sockets that do not choose one (32768 and up), so that none of the program's own
// sockets can be given it: found by binding and let go at once.
int closed_port() {
  for (int port = 20000 + getpid() % 10000; port < 32768; ++port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    if (free) return port;
  }
  ADD_FAILURE() << "no free loopback UDP port below 32768";
  return 0;
}

// Sends to a port where nothing listens come back refused (ICMP "port unreachable" on a connected
// socket): told once, and the target is not listening, while a second target goes on receiving
// every datagram. Once something listens there and sends go out without refusal for 5 s (on the
// test's clock), that is told once too.
TEST(UdpNetwork, NothingListeningIsToldOnceAndClearsWhenSomethingListens) {
  double now = 100.0;
  struct Told {
    UdpTarget target;
    NetworkFailure failure;
    bool over;
  };
  std::vector<Told> told;
  const auto network = make_udp_network(
      false, [](std::string_view) {}, ::getaddrinfo,
      [&told](const UdpTarget& target, const NetworkFailure& failure, bool over) {
        told.push_back({target, failure, over});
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
  EXPECT_FALSE(told[0].over);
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
  EXPECT_TRUE(told[1].over);
  EXPECT_FALSE(network->not_listening(silent));
  EXPECT_GE(app.drain(), 25);
}

}  // namespace
}  // namespace corvanel

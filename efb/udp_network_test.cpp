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
#include <chrono>
#include <future>
#include <string>

namespace corvanel {
namespace {

// A UDP socket bound to a free loopback port.
class LoopbackReceiver {
 public:
  LoopbackReceiver() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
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

}  // namespace
}  // namespace corvanel

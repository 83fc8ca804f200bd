#include "psx/psx_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/search_networks.h"

namespace corvanel {
namespace {

std::uint32_t ip(const char* text) { return *parse_ipv4_text(text); }

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// What one loopback address does with a connection: send `greeting` `delay_seconds` after the
// accept (nothing when empty).
struct Role {
  std::string greeting;
  double delay_seconds = 0.0;
};

// Listeners on several loopback addresses (Linux answers on all of 127/8) at one port, served by
// a thread of their own; what each address received, and whether its peer closed, is recorded.
class LoopbackServers {
 public:
  explicit LoopbackServers(const std::map<std::uint32_t, Role>& roles) {
    for (const auto& [address, role] : roles) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in bound{};
      bound.sin_family = AF_INET;
      bound.sin_addr.s_addr = htonl(address);
      bound.sin_port = htons(static_cast<std::uint16_t>(port_));
      socklen_t length = sizeof bound;
      EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&bound), length), 0) << ipv4_text(address);
      EXPECT_EQ(::listen(fd, 8), 0);
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
      port_ = ntohs(bound.sin_port);
      listeners_.push_back({fd, address, role});
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServers() {
    stop_ = true;
    thread_.join();
    for (const Listener& listener : listeners_) ::close(listener.fd);
    for (Peer& peer : peers_) {
      if (peer.fd >= 0) ::close(peer.fd);
    }
  }
  LoopbackServers(const LoopbackServers&) = delete;
  LoopbackServers& operator=(const LoopbackServers&) = delete;

  int port() const { return port_; }

  // Everything `address` received, and whether its client closed the connection.
  std::string received(std::uint32_t address) {
    const std::lock_guard lock(mutex_);
    return received_[address];
  }
  bool closed_by_client(std::uint32_t address) {
    const std::lock_guard lock(mutex_);
    return closed_[address];
  }

 private:
  struct Listener {
    int fd;
    std::uint32_t address;
    Role role;
  };
  struct Peer {
    int fd;
    std::uint32_t address;
    std::string greeting;
    double greet_at;
  };

  void serve() {
    while (!stop_) {
      std::vector<pollfd> watched;
      for (const Listener& listener : listeners_) watched.push_back({listener.fd, POLLIN, 0});
      for (const Peer& peer : peers_) watched.push_back({peer.fd, POLLIN, 0});
      ::poll(watched.data(), watched.size(), 10);
      for (std::size_t i = 0; i < listeners_.size(); ++i) {
        if (watched[i].revents == 0) continue;
        const int fd = ::accept(listeners_[i].fd, nullptr, nullptr);
        if (fd >= 0) {
          peers_.push_back({fd, listeners_[i].address, listeners_[i].role.greeting,
                            seconds_now() + listeners_[i].role.delay_seconds});
        }
      }
      for (std::size_t i = 0; i < peers_.size(); ++i) {
        Peer& peer = peers_[i];
        if (peer.fd < 0) continue;
        if (!peer.greeting.empty() && seconds_now() >= peer.greet_at) {
          ::send(peer.fd, peer.greeting.data(), peer.greeting.size(), MSG_NOSIGNAL);
          peer.greeting.clear();
        }
        if (i + listeners_.size() >= watched.size() || watched[i + listeners_.size()].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = ::recv(peer.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        const std::lock_guard lock(mutex_);
        if (count > 0) {
          received_[peer.address].append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
          closed_[peer.address] = true;
          ::close(peer.fd);
          peer.fd = -1;
        }
      }
    }
  }

  int port_ = 0;
  std::vector<Listener> listeners_;
  std::vector<Peer> peers_;  // the serving thread's only
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::uint32_t, std::string> received_;
  std::map<std::uint32_t, bool> closed_;
};

const std::uint32_t OTHER_SERVER = ip("127.0.0.2");
const std::uint32_t SILENT_SERVER = ip("127.0.0.3");
const std::uint32_t NOTHING_LISTENS = ip("127.0.0.4");
const std::uint32_t PSX = ip("127.0.0.5");
const std::uint32_t LATER_PSX = ip("127.0.0.6");

std::string long_welcome() {
  std::string text = "id=5\r\nversion=10.181 NG\r\n";
  for (int i = 0; text.size() < 30000; ++i) text += "Ls" + std::to_string(i) + "(E)=SOMETHING\r\n";
  return text;
}

// Waits up to 2 s for `condition`.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 200 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return condition();
}

TEST(SocketProber, TheFirstPsxBecomesTheConnectionWithItsWholeWelcomeAndTheOthersAreLeft) {
  const std::string welcome = long_welcome();
  LoopbackServers servers({{OTHER_SERVER, {"SSH-2.0-OpenSSH_9.2\r\n"}},
                           {SILENT_SERVER, {}},
                           {PSX, {welcome}},
                           {LATER_PSX, {"id=6\r\n", 0.1}}});
  const auto prober = make_socket_prober();
  std::vector<std::size_t> progress;
  const double started = seconds_now();
  ProbeOutcome outcome = prober->probe({OTHER_SERVER, SILENT_SERVER, NOTHING_LISTENS, PSX, LATER_PSX},
                                       servers.port(), {},
                                       [&](std::size_t done) { progress.push_back(done); });
  const double took = seconds_now() - started;
  ASSERT_EQ(outcome.found, PSX);
  ASSERT_TRUE(outcome.connection);
  EXPECT_EQ(outcome.also_answered, std::vector<std::uint32_t>{LATER_PSX});
  EXPECT_FALSE(outcome.kept_off);  // a refusal is no sign of Local Network privacy
  EXPECT_LT(took, 1.5) << "the others are left soon after PSX answered";
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 5u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

  // Every byte of the welcome, the id line first, comes out of the connection.
  std::string read;
  std::string block;
  while (read.size() < welcome.size() && outcome.connection->receive(block, 1.0) == ReceiveStatus::block) {
    read += block;
  }
  EXPECT_EQ(read, welcome);
  outcome.connection->send_line("demand=Qs483");
  EXPECT_TRUE(eventually([&] { return servers.received(PSX) == "clientName=Corvanel\ndemand=Qs483\n"; }))
      << servers.received(PSX);
  EXPECT_FALSE(servers.closed_by_client(PSX));

  // The later PSX was taken leave of; the others heard the client's line and nothing more.
  EXPECT_TRUE(eventually([&] { return servers.closed_by_client(LATER_PSX); }));
  EXPECT_EQ(servers.received(LATER_PSX), "clientName=Corvanel\nexit\n");
  for (const std::uint32_t address : {OTHER_SERVER, SILENT_SERVER}) {
    EXPECT_TRUE(eventually([&] { return servers.closed_by_client(address); })) << ipv4_text(address);
    EXPECT_EQ(servers.received(address), "clientName=Corvanel\n") << ipv4_text(address);
  }
}

TEST(SocketProber, NoPsxAnywhereEndsWhenTheSilentPeerHasHadItsTwoSeconds) {
  LoopbackServers servers({{OTHER_SERVER, {"id=5 but not quite\r\n"}},
                           {SILENT_SERVER, {}},
                           {LATER_PSX, {"id=\r\n"}}});
  const auto prober = make_socket_prober();
  int between_waits = 0;
  ProbeWaits waits;
  waits.longest_wait_seconds = [] { return 0.1; };
  waits.between_waits = [&] { ++between_waits; };
  const double started = seconds_now();
  const ProbeOutcome outcome = prober->probe({OTHER_SERVER, SILENT_SERVER, NOTHING_LISTENS, LATER_PSX},
                                             servers.port(), waits, {});
  const double took = seconds_now() - started;
  EXPECT_FALSE(outcome.found);
  EXPECT_FALSE(outcome.connection);
  EXPECT_TRUE(outcome.also_answered.empty());
  EXPECT_GT(took, PROBE_WELCOME_SECONDS - 0.1);
  EXPECT_LT(took, PROBE_WELCOME_SECONDS + 1.0);
  // Cut into waits of at most 0.1 s, each followed by the bridge's own duties.
  EXPECT_GE(between_waits, 15);
  EXPECT_TRUE(eventually([&] { return servers.closed_by_client(SILENT_SERVER); }));
}

TEST(SocketProber, AFailureBetweenWaitsClosesEverySocket) {
  LoopbackServers servers(std::map<std::uint32_t, Role>{{SILENT_SERVER, Role{}}});
  const auto prober = make_socket_prober();
  ProbeWaits waits;
  waits.longest_wait_seconds = [] { return 0.05; };
  waits.between_waits = [] { throw std::runtime_error("stop"); };
  EXPECT_THROW(prober->probe({SILENT_SERVER}, servers.port(), waits, {}), std::runtime_error);
  EXPECT_TRUE(eventually([&] { return servers.closed_by_client(SILENT_SERVER); }));
}

}  // namespace
}  // namespace corvanel

#include "efb/udp_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <exception>
#include <set>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/no_sigpipe.h"
#include "common/settings.h"
#include "net/network_error.h"
#include "efb/send_failure_watch.h"

namespace corvanel {
namespace {

// Makes `fd` non-blocking and closed on exec, and keeps a send from raising SIGPIPE where the
// system offers that per socket. Returns false when a setting fails.
bool prepare_socket(int fd) {
  const int status_flags = fcntl(fd, F_GETFL);
  const int descriptor_flags = fcntl(fd, F_GETFD);
  if (status_flags < 0 || descriptor_flags < 0 || fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) < 0 ||
      fcntl(fd, F_SETFD, descriptor_flags | FD_CLOEXEC) < 0) {
    return false;
  }
  keep_sigpipe_off(fd);
  return true;
}

int open_udp_socket(int family) {
  const int fd = socket(family, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  if (!prepare_socket(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A socket, closed with its owner.
class OwnedSocket {
 public:
  OwnedSocket() = default;
  ~OwnedSocket() { reset(); }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  int fd() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// What is known of one host of the targets: the address its look-up gave (its port left 0) or,
// for a numeric host, the address itself.
struct HostAddress {
  bool named = false;                  // a name, looked up again now and then
  sockaddr_storage address{};
  socklen_t length = 0;                // 0 while no address is known
  std::string text;                    // `address` as numeric text
  unsigned generation = 0;             // counts the changes of `address`
  std::unique_ptr<HostLookup> lookup;  // the look-up under way
  double next_lookup_at = 0.0;         // monotonic seconds
  std::optional<double> last_lookup_at;
  bool lookup_failure_told = false;    // an episode of failed look-ups under way, told
  bool waiting = false;                // due, in UdpNetwork::due_lookups_ until a look-up slot frees
  int targets = 0;                     // how many targets have this host
};

// What is kept for one target: the socket connected to its address, and its episodes.
struct TargetState {
  HostAddress* host = nullptr;  // an element of UdpNetwork::hosts_, which outlives it
  // Connected, so that the system reports what the device answers (ICMP "port unreachable" as
  // ECONNREFUSED on a later send); none after a failure that may have been the socket's own (a
  // route or a source address gone), until the next send makes it anew, nor after the host's
  // address changed.
  OwnedSocket socket;
  unsigned generation = 0;  // of the host's address the socket is connected to
  SendFailureWatch watch;
};

// Whether a failed send leaves the socket as it was: a refusal, a full buffer or an interrupted
// call. After any other failure the socket is made anew, with the route and source address of the
// moment.
bool keeps_socket(int error) {
  return error == ECONNREFUSED || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

// Whether a failed send says that the address may be the wrong one, so that a name is looked up
// again soon: anything but a full buffer or an interrupted call.
bool questions_address(int error) {
  return error != EAGAIN && error != EWOULDBLOCK && error != ENOBUFS && error != EINTR;
}

bool same_address(const sockaddr_storage& address, socklen_t length, const addrinfo& candidate) {
  return length == candidate.ai_addrlen && std::memcmp(&address, candidate.ai_addr, length) == 0;
}

// The numeric text of `address` (an IPv6 address with its zone), or nothing.
std::optional<std::string> numeric_text(const sockaddr_storage& address, socklen_t length) {
  char text[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                  NI_NUMERICHOST) != 0) {
    return std::nullopt;
  }
  return std::string(text);
}

// `address` with `port` in place of its own.
sockaddr_storage with_port(const sockaddr_storage& address, int port) {
  sockaddr_storage copy = address;
  const auto network_port = htons(static_cast<std::uint16_t>(port));
  if (copy.ss_family == AF_INET) reinterpret_cast<sockaddr_in&>(copy).sin_port = network_port;
  if (copy.ss_family == AF_INET6) reinterpret_cast<sockaddr_in6&>(copy).sin6_port = network_port;
  return copy;
}

class UdpNetwork final : public EfbNetwork {
 public:
  UdpNetwork(bool listen_for_announcements, const EfbOutput::EventSink& on_event, ResolveFunction resolve,
             EfbSendFailureSink on_send_failure, MonotonicClock clock)
      : listen_for_announcements_(listen_for_announcements),
        on_event_(on_event),
        resolve_(std::move(resolve)),
        on_send_failure_(std::move(on_send_failure)),
        clock_(std::move(clock)) {
    if (listen_for_announcements) open_listener(on_event);
  }

  ~UdpNetwork() override {
    if (listener_fd_ >= 0) close(listener_fd_);
  }

  UdpNetwork(const UdpNetwork&) = delete;
  UdpNetwork& operator=(const UdpNetwork&) = delete;

  void send(const UdpTarget& target, std::string_view datagram) override {
    TargetState& state = target_state(target);
    HostAddress& host = *state.host;
    const double now = host.named ? clock_() : 0.0;
    if (host.named) follow_name(target.host, host, now);
    if (host.length == 0) return;
    // Any failure (ECONNREFUSED left by an ICMP message, ENETUNREACH, EHOSTUNREACH, EAGAIN, ...)
    // loses this datagram only; those that make an episode are told once (SendFailureWatch).
    int error = 0;
    if (state.socket.fd() < 0 || state.generation != host.generation) error = connect_socket(state, target.port);
    if (error == 0 && ::send(state.socket.fd(), datagram.data(), datagram.size(), 0) < 0) error = errno;
    if (error != 0 && !keeps_socket(error)) state.socket.reset();
    if (error == 0 && !state.watch.watching()) return;
    std::optional<NetworkFailure> failure;
    if (error != 0) {
      failure = NetworkFailure{failure_cause_from_errno(error),
                               socket_address_kind(reinterpret_cast<const sockaddr*>(&host.address), host.length)};
      if (host.named && questions_address(error)) hurry_lookup(host, now);
    }
    for (const SendFailureWatch::Change& change : state.watch.record(failure, host.named ? now : clock_())) {
      if (on_send_failure_) {
        on_send_failure_(target, change.failure, change.over ? EfbSendEpisode::over : EfbSendEpisode::began);
      }
    }
  }

  bool not_listening(const UdpTarget& target) const override {
    const auto known = targets_.find({target.host, target.port});
    return known != targets_.end() && known->second.watch.refused();
  }

  std::optional<std::string> current_address(const UdpTarget& target) const override {
    const auto known = hosts_.find(target.host);
    if (known == hosts_.end() || !known->second.named || known->second.length == 0) return std::nullopt;
    return known->second.text;
  }

  void forget(const UdpTarget& target) override {
    const auto known = targets_.find({target.host, target.port});
    if (known == targets_.end()) return;
    HostAddress* host = known->second.host;
    for (const NetworkFailure& failure : known->second.watch.episodes()) {
      if (on_send_failure_) on_send_failure_(target, failure, EfbSendEpisode::forgotten);
    }
    targets_.erase(known);
    if (--host->targets > 0) return;
    if (host->lookup) --lookups_running_;  // abandoned: it ends on its own
    if (host->waiting) {
      due_lookups_.erase(std::find_if(due_lookups_.begin(), due_lookups_.end(),
                                      [&](const auto& due) { return due.second == target.host; }));
    }
    hosts_.erase(target.host);
  }

  bool listening() const override { return !listen_for_announcements_ || listener_fd_ >= 0; }

  std::optional<ReceivedDatagram> receive_announcement() override {
    if (listener_fd_ < 0) return std::nullopt;
    for (;;) {
      char buffer[EFB_ANNOUNCEMENT_LIMIT_BYTES + 1];
      sockaddr_storage source{};
      socklen_t source_length = sizeof source;
      const ssize_t received = recvfrom(listener_fd_, buffer, sizeof buffer, 0,
                                        reinterpret_cast<sockaddr*>(&source), &source_length);
      if (received < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // EAGAIN: nothing waiting; anything else: try at the next tick
      }
      const std::optional<std::string> host = usable_source(source, source_length);
      if (!host) continue;
      return ReceivedDatagram{std::string(buffer, static_cast<std::size_t>(received)), *host};
    }
  }

 private:
  void open_listener(const EfbOutput::EventSink& on_event) {
    const int fd = open_udp_socket(AF_INET);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(EFB_DISCOVERY_PORT));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 &&
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      listener_fd_ = fd;
      return;
    }
    const int failure = errno;
    if (fd >= 0) close(fd);
    on_event("EFB discovery off: cannot listen on UDP port " + std::to_string(EFB_DISCOVERY_PORT) +
             " (" + std::strerror(failure) + ")");
  }

  // The numeric text of an announcement's source address; nothing for an address nobody can be
  // sent to (unspecified, broadcast, multicast, port 0).
  static std::optional<std::string> usable_source(const sockaddr_storage& source, socklen_t length) {
    if (source.ss_family != AF_INET || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
      return std::nullopt;
    }
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(source);
    const std::uint32_t address = ntohl(ipv4.sin_addr.s_addr);
    if (address == INADDR_ANY || address == INADDR_BROADCAST || (address >> 28) == 0xE ||
        ipv4.sin_port == 0) {
      return std::nullopt;
    }
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
  }

  // Opens a socket connected to the host's address of `state` at `port`; the error number when
  // that fails.
  static int connect_socket(TargetState& state, int port) {
    const HostAddress& host = *state.host;
    state.socket.reset();
    state.generation = host.generation;
    const int fd = open_udp_socket(host.address.ss_family);
    if (fd < 0) return errno;
    const sockaddr_storage address = with_port(host.address, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), host.length) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    state.socket.reset(fd);
    return 0;
  }

  // What is kept for `target`, made at its first send: a numeric host's address is converted at
  // once; a name is looked up from its first send on.
  TargetState& target_state(const UdpTarget& target) {
    auto known = targets_.find({target.host, target.port});
    if (known != targets_.end()) return known->second;
    auto [host, added] = hosts_.try_emplace(target.host);
    if (added) {
      try {
        const std::optional<ResolvedAddresses> numeric = numeric_host_addresses(target.host, 0, resolve_);
        if (numeric) {
          keep_address(host->second, **numeric);
        } else {
          host->second.named = true;
        }
      } catch (const std::exception&) {
        host->second.named = true;  // neither an address nor a name: its look-ups say so
      }
    }
    ++host->second.targets;
    TargetState& state = targets_[{target.host, target.port}];
    state.host = &host->second;
    return state;
  }

  static void keep_address(HostAddress& host, const addrinfo& address) {
    std::memcpy(&host.address, address.ai_addr, address.ai_addrlen);
    host.length = address.ai_addrlen;
    host.text = numeric_text(host.address, host.length).value_or("?");
    ++host.generation;
  }

  // Takes the outcome of `host`'s look-up once it has ended, queues the host when its next
  // look-up is due, and starts the look-ups that are due as far as slots allow.
  void follow_name(const std::string& name, HostAddress& host, double now) {
    bool collected = false;
    if (host.lookup && host.lookup->ended()) {
      const std::unique_ptr<HostLookup> lookup = std::move(host.lookup);
      --lookups_running_;
      collected = true;
      try {
        take_lookup(name, host, lookup->take_addresses());
      } catch (const NetworkError& failure) {
        lookup_failed(name, host, failure.failure().cause, now);
      } catch (const std::exception&) {
        lookup_failed(name, host, FailureCause::other, now);
      }
    }
    if (!host.lookup && !host.waiting && now >= host.next_lookup_at) {
      due_lookups_.emplace(host.next_lookup_at, name);
      host.waiting = true;
    }
    start_due_lookups(now, collected ? &name : nullptr);
  }

  // Starts the queued look-ups while slots are free, the one due longest first, so that names
  // whose look-ups fail slowly cannot keep the slots from the others. The look-up of
  // `just_collected` (when given), which ended in this call, waits for a later call: whoever was
  // queued meanwhile goes first.
  void start_due_lookups(double now, const std::string* just_collected) {
    auto due = due_lookups_.begin();
    while (due != due_lookups_.end() && lookups_running_ < EFB_LOOKUPS_AT_ONCE) {
      if (just_collected != nullptr && due->second == *just_collected) {
        ++due;
        continue;
      }
      const std::string name = due->second;
      due = due_lookups_.erase(due);
      HostAddress& host = hosts_.at(name);
      host.waiting = false;
      if (!start_lookup(name, host, now)) return;
    }
  }

  // Starts a look-up of `name`; false when none can be started now, which is told as its failure.
  bool start_lookup(const std::string& name, HostAddress& host, double now) {
    host.last_lookup_at = now;
    host.next_lookup_at = now + EFB_LOOKUP_INTERVAL_SECONDS;
    try {
      host.lookup = std::make_unique<HostLookup>(name, 0, resolve_);
      ++lookups_running_;
      return true;
    } catch (const NetworkError& failure) {
      lookup_failed(name, host, failure.failure().cause, now);  // too many look-ups pending
    } catch (const std::exception&) {
      lookup_failed(name, host, FailureCause::other, now);  // no thread or descriptors to be had
    }
    return false;
  }

  // Follows the addresses a look-up of `name` gave: the one in use while it is among them, else
  // the first.
  void take_lookup(const std::string& name, HostAddress& host, const ResolvedAddresses& addresses) {
    for (const addrinfo* address = addresses.get(); address != nullptr; address = address->ai_next) {
      if (host.length > 0 && same_address(host.address, host.length, *address)) {
        if (host.lookup_failure_told) tell_address(name, host, false);
        host.lookup_failure_told = false;
        return;
      }
    }
    const bool changed = host.length > 0;
    keep_address(host, *addresses);
    host.lookup_failure_told = false;
    tell_address(name, host, changed);
  }

  void tell_address(const std::string& name, const HostAddress& host, bool changed) {
    on_event_(efb_host_address_event(name, host.text, changed));
  }

  void lookup_failed(const std::string& name, HostAddress& host, FailureCause cause, double now) {
    hurry_lookup(host, now);
    if (host.lookup_failure_told) return;
    host.lookup_failure_told = true;
    on_event_(efb_host_lookup_failed_event(name, cause,
                                           host.length > 0 ? std::optional<std::string>(host.text) : std::nullopt));
  }

  // Brings `host`'s next look-up forward to EFB_LOOKUP_MIN_INTERVAL_SECONDS after its last began.
  static void hurry_lookup(HostAddress& host, double now) {
    const double soonest = host.last_lookup_at ? *host.last_lookup_at + EFB_LOOKUP_MIN_INTERVAL_SECONDS : now;
    host.next_lookup_at = std::min(host.next_lookup_at, std::max(soonest, now));
  }

  bool listen_for_announcements_;
  EfbOutput::EventSink on_event_;
  ResolveFunction resolve_;
  EfbSendFailureSink on_send_failure_;
  MonotonicClock clock_;
  int listener_fd_ = -1;
  // The hosts of the targets, and the targets: every one sent to and not forgotten.
  std::map<std::string, HostAddress> hosts_;
  std::map<std::pair<std::string, int>, TargetState> targets_;
  int lookups_running_ = 0;
  // The names whose look-up is due and waits for a slot, by the time it became due, then name.
  std::set<std::pair<double, std::string>> due_lookups_;
};

}  // namespace

std::unique_ptr<EfbNetwork> make_udp_network(bool listen_for_announcements,
                                             const EfbOutput::EventSink& on_event,
                                             ResolveFunction resolve,
                                             EfbSendFailureSink on_send_failure, MonotonicClock clock) {
  return std::make_unique<UdpNetwork>(listen_for_announcements, on_event, std::move(resolve),
                                      std::move(on_send_failure), std::move(clock));
}

}  // namespace corvanel

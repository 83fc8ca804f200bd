#include "efb/udp_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <exception>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/settings.h"
#include "efb/send_failure_watch.h"

namespace corvanel {
namespace {

// How long a host that did not resolve is left alone before it is looked up again.
constexpr double RESOLVE_RETRY_SECONDS = 30.0;
// The most looked-up addresses kept.
constexpr std::size_t RESOLVED_LIMIT = 64;

// Makes `fd` non-blocking and closed on exec, and keeps a send from raising SIGPIPE where the
// system offers that per socket. Returns false when a setting fails.
bool prepare_socket(int fd) {
  const int status_flags = fcntl(fd, F_GETFL);
  const int descriptor_flags = fcntl(fd, F_GETFD);
  if (status_flags < 0 || descriptor_flags < 0 || fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) < 0 ||
      fcntl(fd, F_SETFD, descriptor_flags | FD_CLOEXEC) < 0) {
    return false;
  }
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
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

// What is known of one target: its address, and the socket connected to it.
struct ResolvedAddress {
  sockaddr_storage address{};
  socklen_t length = 0;                // 0 while no address is known
  std::unique_ptr<HostLookup> lookup;  // the look-up of a name under way
  std::optional<double> failed_at;     // the monotonic time of the last failed look-up
  // Connected, so that the system reports what the device answers (ICMP "port unreachable" as
  // ECONNREFUSED on a later send); none after a failure that may have been the socket's own (a
  // route or a source address gone), until the next send makes it anew.
  OwnedSocket socket;
  SendFailureWatch watch;
};

// Whether a failed send leaves the socket as it was: a refusal, a full buffer or an interrupted
// call. After any other failure the socket is made anew, with the route and source address of the
// moment.
bool keeps_socket(int error) {
  return error == ECONNREFUSED || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS || error == EINTR;
}

// Keeps the first of `addresses` in `resolved`.
void keep_first(ResolvedAddress& resolved, const addrinfo& addresses) {
  std::memcpy(&resolved.address, addresses.ai_addr, addresses.ai_addrlen);
  resolved.length = addresses.ai_addrlen;
}

bool ended(const HostLookup& lookup) {
  pollfd ready{lookup.ready_fd(), POLLIN, 0};
  return poll(&ready, 1, 0) > 0;
}

class UdpNetwork final : public EfbNetwork {
 public:
  UdpNetwork(bool listen_for_announcements, const EfbOutput::EventSink& on_event, ResolveFunction resolve,
             EfbSendFailureSink on_send_failure, MonotonicClock clock)
      : listen_for_announcements_(listen_for_announcements),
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
    ResolvedAddress* resolved = resolve(target);
    if (resolved == nullptr) return;
    // Any failure (ECONNREFUSED left by an ICMP message, ENETUNREACH, EHOSTUNREACH, EAGAIN, ...)
    // loses this datagram only; those that make an episode are told once (SendFailureWatch).
    int error = 0;
    if (resolved->socket.fd() < 0) error = connect_socket(*resolved);
    if (error == 0 && ::send(resolved->socket.fd(), datagram.data(), datagram.size(), 0) < 0) error = errno;
    if (error != 0 && !keeps_socket(error)) resolved->socket.reset();
    if (error == 0 && !resolved->watch.watching()) return;
    std::optional<NetworkFailure> failure;
    if (error != 0) {
      failure = NetworkFailure{failure_cause_from_errno(error),
                               socket_address_kind(reinterpret_cast<const sockaddr*>(&resolved->address),
                                                   resolved->length)};
    }
    for (const SendFailureWatch::Change& change : resolved->watch.record(failure, clock_())) {
      if (on_send_failure_) on_send_failure_(target, change.failure, change.over);
    }
  }

  bool not_listening(const UdpTarget& target) const override {
    const auto known = resolved_.find({target.host, target.port});
    return known != resolved_.end() && known->second.watch.refused();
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

  // Opens a socket connected to `resolved`'s address; the error number when that fails.
  static int connect_socket(ResolvedAddress& resolved) {
    const int fd = open_udp_socket(resolved.address.ss_family);
    if (fd < 0) return errno;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&resolved.address), resolved.length) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    resolved.socket.reset(fd);
    return 0;
  }

  // The address of `target`, or null while none is known. A numeric address is converted at
  // once; a name is looked up on a thread of its own (HostLookup), so that a slow or silent DNS
  // server never holds up the main loop: until the look-up has ended, datagrams to the target
  // are dropped. A name that did not resolve is looked up again RESOLVE_RETRY_SECONDS later.
  ResolvedAddress* resolve(const UdpTarget& target) {
    const double now = clock_();
    // Addresses of apps long gone are forgotten now and then, look-ups under way abandoned; the
    // rest are looked up again.
    if (resolved_.size() >= RESOLVED_LIMIT) resolved_.clear();
    ResolvedAddress& resolved = resolved_[{target.host, target.port}];
    if (resolved.lookup && ended(*resolved.lookup)) {
      try {
        keep_first(resolved, *resolved.lookup->take_addresses());
      } catch (const std::exception&) {
        resolved.failed_at = now;
      }
      resolved.lookup.reset();
    }
    if (resolved.length > 0) return &resolved;
    if (resolved.lookup || (resolved.failed_at && now - *resolved.failed_at < RESOLVE_RETRY_SECONDS)) {
      return nullptr;
    }
    start_resolving(target, resolved, now);
    return resolved.length > 0 ? &resolved : nullptr;
  }

  // Converts a numeric address at once, or starts the look-up of a name; both for a TCP
  // stream, whose addresses are those of UDP too.
  void start_resolving(const UdpTarget& target, ResolvedAddress& resolved, double now) {
    try {
      const std::optional<ResolvedAddresses> numeric =
          numeric_host_addresses(target.host, target.port, resolve_);
      if (numeric) {
        keep_first(resolved, **numeric);
      } else {
        resolved.lookup = std::make_unique<HostLookup>(target.host, target.port, resolve_);
      }
    } catch (const std::exception&) {
      // Neither an address nor a name, too many look-ups pending, or no thread to be had.
      resolved.failed_at = now;
    }
  }

  bool listen_for_announcements_;
  ResolveFunction resolve_;
  EfbSendFailureSink on_send_failure_;
  MonotonicClock clock_;
  int listener_fd_ = -1;
  // The targets' addresses, at most RESOLVED_LIMIT of them.
  std::map<std::pair<std::string, int>, ResolvedAddress> resolved_;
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

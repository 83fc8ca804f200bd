#include "psx/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/interruptible_wait.h"
#include "common/no_sigpipe.h"
#include "net/host_lookup.h"

namespace corvanel {
namespace {

NetworkError error_from_errno(const char* what, int error) {
  return NetworkError(std::string(what) + ": " + std::strerror(error));
}

// A failure to reach an address of kind `address`, its cause told by the error number.
NetworkError failure_from_errno(const char* what, int error, AddressKind address) {
  return NetworkError(std::string(what) + ": " + std::strerror(error),
                      NetworkFailure{failure_cause_from_errno(error), address});
}

// What a failed receive's error number says about the connection. Unanswered keepalive probes
// end in ETIMEDOUT, or in the unreachable error that the last probe drew.
ConnectionLoss loss_from_errno(int error) {
  switch (error) {
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
      return ConnectionLoss::reset;
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return ConnectionLoss::stopped_answering;
    default:
      return ConnectionLoss::failed;
  }
}

class SocketConnection final : public PsxConnection {
 public:
  // `address` is the kind of address the socket is connected to.
  SocketConnection(int fd, AddressKind address, std::string already_received = {})
      : fd_(fd), address_(address), already_received_(std::move(already_received)) {}
  ~SocketConnection() override { close(); }
  SocketConnection(const SocketConnection&) = delete;
  SocketConnection& operator=(const SocketConnection&) = delete;

  void send_line(std::string_view line) override { send_text(line, Interruptible::yes); }

  void send_exit() override {
    try {
      send_text("exit", Interruptible::no);
    } catch (const NetworkError&) {
    } catch (const std::system_error&) {
    }
  }

  ReceiveStatus receive(std::string& block, double timeout_seconds) override {
    const double timeout = std::clamp(timeout_seconds, 0.0, PSX_NETWORK_TIMEOUT_SECONDS);
    if (!already_received_.empty()) {
      throw_if_interrupted();
      const std::size_t count = std::min(already_received_.size(), PSX_RECEIVE_LIMIT_BYTES);
      block.assign(already_received_, 0, count);
      already_received_.erase(0, count);
      // More may well be waiting behind what was read before.
      last_block_full_ = true;
      return ReceiveStatus::block;
    }
    block.resize(PSX_RECEIVE_LIMIT_BYTES);
    // After a full block more data is most likely waiting (a burst), so the socket is read at
    // once and waited on only when it has nothing; otherwise the wait comes first. Either way an
    // interrupt that has arrived ends the call before the socket is touched.
    bool wait_first = !last_block_full_;
    for (;;) {
      if (!wait_first) {
        throw_if_interrupted();
      } else if (wait_for_fd(fd_, POLLIN, timeout) == WaitResult::timed_out) {
        block.clear();
        last_block_full_ = false;
        return ReceiveStatus::timed_out;
      }
      wait_first = true;
      const ssize_t result = ::recv(fd_, block.data(), block.size(), 0);
      if (result < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int error = errno;
        block.clear();
        last_block_full_ = false;
        throw NetworkError(std::string("recv: ") + std::strerror(error), loss_from_errno(error));
      }
      block.resize(static_cast<std::size_t>(result));
      last_block_full_ = block.size() == PSX_RECEIVE_LIMIT_BYTES;
      return result == 0 ? ReceiveStatus::closed : ReceiveStatus::block;
    }
  }

  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // Sends `line` and a line feed completely, each wait bounded by the timeout.
  void send_text(std::string_view line, Interruptible interruptible) {
    std::string text(line);
    text += '\n';
    std::size_t sent = 0;
    while (sent < text.size()) {
      if (wait_for_fd(fd_, POLLOUT, PSX_NETWORK_TIMEOUT_SECONDS, interruptible) ==
          WaitResult::timed_out) {
        throw NetworkError("send timed out", NetworkFailure{FailureCause::timed_out, address_});
      }
      const ssize_t result = send_without_sigpipe(fd_, text.data() + sent, text.size() - sent);
      if (result < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw failure_from_errno("send", errno, address_);
      }
      sent += static_cast<std::size_t>(result);
    }
  }

  int fd_;
  AddressKind address_;
  std::string already_received_;  // read from fd_ before this connection was made of it
  bool last_block_full_ = false;  // the last receive filled the whole limit
};

void make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw error_from_errno("fcntl", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  keep_sigpipe_off(fd);
}

void set_option(int fd, int level, int name, int value, const char* what) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) throw error_from_errno(what, errno);
}

// The bridge never sends on a held connection, so without probes of its own TCP would never
// find out that the peer has gone.
void enable_keepalive(int fd) {
  set_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
#if defined(TCP_KEEPIDLE)
  set_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, PSX_KEEPALIVE_IDLE_SECONDS, "TCP_KEEPIDLE");
#elif defined(TCP_KEEPALIVE)
  set_option(fd, IPPROTO_TCP, TCP_KEEPALIVE, PSX_KEEPALIVE_IDLE_SECONDS, "TCP_KEEPALIVE");
#else
#error "no TCP keepalive idle time option on this system"
#endif
  set_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, PSX_KEEPALIVE_INTERVAL_SECONDS, "TCP_KEEPINTVL");
  set_option(fd, IPPROTO_TCP, TCP_KEEPCNT, PSX_KEEPALIVE_PROBES, "TCP_KEEPCNT");
}

// Connects to one resolved address within the timeout; returns the open socket.
std::unique_ptr<PsxConnection> connect_to(const addrinfo& address) {
  const AddressKind kind = socket_address_kind(address.ai_addr, address.ai_addrlen);
  const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) throw failure_from_errno("socket", errno, kind);
  auto connection = std::make_unique<SocketConnection>(fd, kind);
  prepare_psx_socket(fd);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return connection;
  if (errno != EINPROGRESS && errno != EINTR) throw failure_from_errno("connect", errno, kind);
  if (wait_for_fd(fd, POLLOUT, PSX_NETWORK_TIMEOUT_SECONDS) == WaitResult::timed_out) {
    throw NetworkError("connect timed out", NetworkFailure{FailureCause::timed_out, kind});
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) throw failure_from_errno("connect", error, kind);
  return connection;
}

class SocketConnector final : public PsxConnector {
 public:
  explicit SocketConnector(ResolveFunction resolve) : resolve_(std::move(resolve)) {}

  std::unique_ptr<PsxConnection> open(const std::string& host, int port) override {
    const ResolvedAddresses addresses = resolve_host(host, port, resolve_);
    NetworkError last_failure("no address for " + host,
                              NetworkFailure{FailureCause::name_not_found, AddressKind::unknown});
    for (const addrinfo* address = addresses.get(); address != nullptr;
         address = address->ai_next) {
      try {
        return connect_to(*address);
      } catch (const NetworkError& failure) {
        last_failure = failure;
      }
    }
    throw last_failure;
  }

 private:
  ResolveFunction resolve_;
};

}  // namespace

void prepare_psx_socket(int fd) {
  make_non_blocking(fd);
  enable_keepalive(fd);
}

std::unique_ptr<PsxConnection> make_socket_connection(int fd, AddressKind address,
                                                     std::string already_received) {
  return std::make_unique<SocketConnection>(fd, address, std::move(already_received));
}

std::unique_ptr<PsxConnector> make_socket_connector(ResolveFunction resolve) {
  return std::make_unique<SocketConnector>(std::move(resolve));
}

}  // namespace corvanel

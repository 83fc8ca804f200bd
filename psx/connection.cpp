#include "psx/connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/interruptible_wait.h"

namespace corvanel {
namespace {

// A closed peer must not raise SIGPIPE. SIGPIPE is also ignored process-wide; on macOS the
// socket option SO_NOSIGPIPE does the per-socket part.
#if defined(MSG_NOSIGNAL) && !defined(__APPLE__)
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

NetworkError error_from_errno(const char* what, int error) {
  return NetworkError(std::string(what) + ": " + std::strerror(error));
}

class SocketConnection final : public PsxConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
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

  ReceiveStatus receive(std::string& block) override {
    block.resize(PSX_RECEIVE_LIMIT_BYTES);
    for (;;) {
      if (wait_for_fd(fd_, POLLIN, PSX_NETWORK_TIMEOUT_SECONDS) == WaitResult::timed_out) {
        block.clear();
        return ReceiveStatus::timed_out;
      }
      const ssize_t result = ::recv(fd_, block.data(), block.size(), 0);
      if (result < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        const int error = errno;
        block.clear();
        throw error_from_errno("recv", error);
      }
      block.resize(static_cast<std::size_t>(result));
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
        throw NetworkError("send timed out");
      }
      const ssize_t result = ::send(fd_, text.data() + sent, text.size() - sent, SEND_FLAGS);
      if (result < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        throw error_from_errno("send", errno);
      }
      sent += static_cast<std::size_t>(result);
    }
  }

  int fd_;
};

void make_non_blocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw error_from_errno("fcntl", errno);
  fcntl(fd, F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

// Connects to one resolved address within the timeout; returns the open socket.
std::unique_ptr<PsxConnection> connect_to(const addrinfo& address) {
  const int fd = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (fd < 0) throw error_from_errno("socket", errno);
  auto connection = std::make_unique<SocketConnection>(fd);
  make_non_blocking(fd);
  if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return connection;
  if (errno != EINPROGRESS && errno != EINTR) throw error_from_errno("connect", errno);
  if (wait_for_fd(fd, POLLOUT, PSX_NETWORK_TIMEOUT_SECONDS) == WaitResult::timed_out) {
    throw NetworkError("connect timed out");
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) throw error_from_errno("connect", error);
  return connection;
}

class SocketConnector final : public PsxConnector {
 public:
  std::unique_ptr<PsxConnection> open(const std::string& host, int port) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    throw_if_interrupted();
    if (status != 0) throw NetworkError(std::string("getaddrinfo: ") + gai_strerror(status));
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(addresses, freeaddrinfo);
    NetworkError last_failure("no address for " + host);
    for (const addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
      try {
        return connect_to(*address);
      } catch (const NetworkError& failure) {
        last_failure = failure;
      }
    }
    throw last_failure;
  }
};

}  // namespace

std::unique_ptr<PsxConnector> make_socket_connector() { return std::make_unique<SocketConnector>(); }

}  // namespace corvanel

#include "e2e/fake_psx_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "e2e/monotonic_seconds.h"

namespace corvanel::e2e {
namespace {

void close_on_exec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// What a byte on the wake pipe asks of the thread.
constexpr char STOP = 's';
constexpr char RESET = 'r';

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

FakePsxServer::FakePsxServer(Family family, const std::string& address_text) {
  const int domain = family == Family::ipv4 ? AF_INET : AF_INET6;
  listen_fd_ = ::socket(domain, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw_errno("socket");
  close_on_exec(listen_fd_);
  const int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == Family::ipv4) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!address_text.empty() && inet_pton(AF_INET, address_text.c_str(), &v4->sin_addr) != 1) {
      throw std::system_error(EINVAL, std::generic_category(), address_text);
    }
    length = sizeof(sockaddr_in);
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    if (!address_text.empty() && inet_pton(AF_INET6, address_text.c_str(), &v6->sin6_addr) != 1) {
      throw std::system_error(EINVAL, std::generic_category(), address_text);
    }
    length = sizeof(sockaddr_in6);
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) throw_errno("bind");
  if (::listen(listen_fd_, 8) != 0) throw_errno("listen");
  if (::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw_errno("getsockname");
  }
  port_ = ntohs(family == Family::ipv4 ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  if (::pipe(wake_pipe_) != 0) throw_errno("pipe");
  close_on_exec(wake_pipe_[0]);
  close_on_exec(wake_pipe_[1]);
  thread_ = std::thread([this] { serve(); });
}

FakePsxServer::~FakePsxServer() {
  [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &STOP, 1);
  thread_.join();
  for (const int fd : connection_fds_) {
    if (fd >= 0) ::close(fd);
  }
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void FakePsxServer::serve() {
  std::vector<pollfd> watched;
  std::vector<std::size_t> watched_index;  // connection index of watched[i], for i >= 2
  std::vector<bool> open;                  // whether a connection is still being read
  char buffer[65536];
  for (;;) {
    watched.assign({{wake_pipe_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}});
    watched_index.clear();
    {
      std::lock_guard lock(mutex_);
      for (std::size_t i = 0; i < connection_fds_.size(); ++i) {
        if (!open[i]) continue;
        watched.push_back({connection_fds_[i], POLLIN, 0});
        watched_index.push_back(i);
      }
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (watched[0].revents != 0) {
      char request = STOP;
      if (::read(wake_pipe_[0], &request, 1) != 1 || request == STOP) return;
      std::lock_guard lock(mutex_);
      if (reset_pending_ && !connection_fds_.empty()) {
        const std::size_t index = connection_fds_.size() - 1;
        const linger abortive{1, 0};
        setsockopt(connection_fds_[index], SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(connection_fds_[index]);
        connection_fds_[index] = -1;
        open[index] = false;
        connections_[index].peer_closed = true;
        connections_[index].peer_closed_at_s = monotonic_seconds();
      }
      reset_pending_ = false;
      changed_.notify_all();
      continue;
    }
    if (watched[1].revents & POLLIN) {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd >= 0) {
        close_on_exec(fd);
        std::lock_guard lock(mutex_);
        ServerConnection accepted;
        accepted.accepted_at_s = monotonic_seconds();
        connections_.push_back(std::move(accepted));
        connection_fds_.push_back(fd);
        open.push_back(true);
        changed_.notify_all();
      }
    }
    for (std::size_t w = 2; w < watched.size(); ++w) {
      if (watched[w].revents == 0) continue;
      const std::size_t index = watched_index[w - 2];
      const ssize_t count = ::recv(watched[w].fd, buffer, sizeof buffer, 0);
      if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      std::lock_guard lock(mutex_);
      if (count > 0) {
        connections_[index].received.append(buffer, static_cast<std::size_t>(count));
      } else {
        open[index] = false;
        connections_[index].peer_closed = true;
        connections_[index].peer_closed_at_s = monotonic_seconds();
      }
      changed_.notify_all();
    }
  }
}

std::vector<ServerConnection> FakePsxServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakePsxServer::wait_until(
    const std::function<bool(const std::vector<ServerConnection>&)>& done, double timeout_s) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::duration<double>(timeout_s),
                           [&] { return done(connections_); });
}

std::optional<std::vector<std::string>> FakePsxServer::received_once_all_closed(
    double timeout_s) const {
  const bool all_closed = wait_until(
      [](const std::vector<ServerConnection>& seen) {
        for (const ServerConnection& connection : seen) {
          if (!connection.peer_closed) return false;
        }
        return true;
      },
      timeout_s);
  if (!all_closed) return std::nullopt;
  std::vector<std::string> received;
  for (const ServerConnection& connection : connections()) received.push_back(connection.received);
  return received;
}

bool FakePsxServer::wait_for_received_bytes(std::size_t index, std::size_t bytes,
                                            double timeout_s) const {
  return wait_until(
      [&](const std::vector<ServerConnection>& seen) {
        return seen.size() > index && seen[index].received.size() >= bytes;
      },
      timeout_s);
}

bool FakePsxServer::send(std::string_view text) {
  std::lock_guard send_lock(send_mutex_);
  int fd = -1;
  {
    std::unique_lock lock(mutex_);
    // The client may have connected while the server thread has not yet accepted.
    changed_.wait_for(lock, std::chrono::duration<double>(ACCEPT_WAIT_S),
                      [&] { return !connection_fds_.empty(); });
    if (connection_fds_.empty() || connection_fds_.back() < 0) return false;
    fd = connection_fds_.back();
  }
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool FakePsxServer::send_repeatedly(std::string_view text, double interval_s, double duration_s) {
  const double start = monotonic_seconds();
  for (int sent = 0; monotonic_seconds() - start < duration_s; ++sent) {
    if (!send(text)) return false;
    const double next = start + (sent + 1) * interval_s;
    const double wait = next - monotonic_seconds();
    if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  return true;
}

void FakePsxServer::close_latest() {
  std::lock_guard lock(mutex_);
  if (connection_fds_.empty() || connection_fds_.back() < 0) return;
  connections_.back().closed_by_server = true;
  ::shutdown(connection_fds_.back(), SHUT_RDWR);
}

void FakePsxServer::reset_latest() {
  std::unique_lock lock(mutex_);
  if (connection_fds_.empty() || connection_fds_.back() < 0) return;
  connections_.back().closed_by_server = true;
  connections_.back().reset_by_server = true;
  reset_pending_ = true;
  [[maybe_unused]] const ssize_t written = ::write(wake_pipe_[1], &RESET, 1);
  changed_.wait(lock, [this] { return !reset_pending_; });
}

}  // namespace corvanel::e2e

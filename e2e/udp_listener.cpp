#include "e2e/udp_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "e2e/monotonic_seconds.h"

namespace corvanel::e2e {

UdpListener::UdpListener(const std::vector<int>& ports, const std::string& host) {
  for (const int port : ports) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd >= 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    socklen_t length = sizeof address;
    if (fd < 0 || inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      const int error = errno;
      if (fd >= 0) close(fd);
      for (const int open_fd : fds_) close(open_fd);
      throw std::runtime_error("cannot bind a UDP socket on " + host + ":" + std::to_string(port) + " (" +
                               std::strerror(error) + ")");
    }
    fds_.push_back(fd);
    ports_.push_back(ntohs(address.sin_port));
  }
  reader_ = std::thread([this] { read(); });
}

UdpListener::~UdpListener() {
  stop_ = true;
  reader_.join();
  for (const int fd : fds_) close(fd);
}

std::vector<Datagram> UdpListener::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void UdpListener::read() {
  while (!stop_) {
    std::vector<pollfd> watched;
    for (const int fd : fds_) watched.push_back({fd, POLLIN, 0});
    if (poll(watched.data(), watched.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < watched.size(); ++i) {
      if (!(watched[i].revents & POLLIN)) continue;
      char buffer[2048];
      const ssize_t n = recv(fds_[i], buffer, sizeof buffer, 0);
      if (n < 0) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      received_.push_back({monotonic_seconds(), ports_[i], std::string(buffer, static_cast<std::size_t>(n))});
    }
  }
}

int closed_loopback_udp_port() {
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
  return 0;
}

}  // namespace corvanel::e2e

#include "e2e/unanswered_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvanel::e2e {
namespace {

void check(bool succeeded) {
  if (!succeeded) throw std::system_error(errno, std::generic_category(), "unanswered port");
}

}  // namespace

UnansweredPort::UnansweredPort(bool listening) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  check(fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
  port_ = ntohs(address.sin_port);
  if (!listening) return;
  queued_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  check(::listen(fd_, 0) == 0 && queued_fd_ >= 0 &&
        ::connect(queued_fd_, reinterpret_cast<sockaddr*>(&address), length) == 0);
}

UnansweredPort::~UnansweredPort() {
  if (queued_fd_ >= 0) ::close(queued_fd_);
  ::close(fd_);
}

}  // namespace corvanel::e2e

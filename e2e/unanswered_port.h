#pragma once

namespace corvanel::e2e {

// A loopback TCP socket on an ephemeral port that never accepts: with `listening` false nothing
// listens, so every connect is refused at once; with `listening` true its accept queue is
// filled by one connection of its own, so a further connect waits without an answer.
class UnansweredPort {
 public:
  // Throws std::system_error when a socket call fails.
  explicit UnansweredPort(bool listening);
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int queued_fd_ = -1;
  int port_ = 0;
};

}  // namespace corvanel::e2e

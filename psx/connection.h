#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanel {

// A network or system failure on the PSX connection: a name that does not resolve, a refused
// or timed-out connect, a failed or timed-out send, a failed receive.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The timeout of every connect, send and receive, in seconds.
constexpr double PSX_NETWORK_TIMEOUT_SECONDS = 1.0;
// The most bytes taken by one receive.
constexpr std::size_t PSX_RECEIVE_LIMIT_BYTES = 8192;

enum class ReceiveStatus { block, closed, timed_out };

// One open TCP connection to PSX. Every operation is bounded by the 1.0 s timeout and ends at
// once on an interrupt (SIGINT, SIGTERM, SIGHUP) by throwing Interrupted
// (common/interruptible_wait.h).
class PsxConnection {
 public:
  virtual ~PsxConnection() = default;

  // Sends `line` and one line feed, completely. Throws NetworkError on failure or timeout.
  virtual void send_line(std::string_view line) = 0;

  // Sends "exit" and one line feed, bounded by the timeout but not cut short by an interrupt
  // that has already arrived (it is the leave-taking after one). Failures are ignored.
  virtual void send_exit() = 0;

  // Waits for data and replaces `block` with at most PSX_RECEIVE_LIMIT_BYTES received bytes.
  // Returns block (1 or more bytes), closed (the peer closed: `block` is empty) or timed_out
  // (nothing arrived in time). Throws NetworkError on any other failure.
  virtual ReceiveStatus receive(std::string& block) = 0;

  // Closes the connection; failures are ignored, and a second call does nothing.
  virtual void close() = 0;
};

// Opens connections to PSX; one call is one connection attempt.
class PsxConnector {
 public:
  virtual ~PsxConnector() = default;

  // Resolves `host` for a TCP stream to `port` (any address family) and tries the addresses in
  // the resolver's order, each connect bounded by the timeout; returns the first that accepts.
  // Throws NetworkError when none does, with the failure of the last address tried.
  virtual std::unique_ptr<PsxConnection> open(const std::string& host, int port) = 0;
};

// The connector of the real network: non-blocking POSIX sockets waited on with poll.
std::unique_ptr<PsxConnector> make_socket_connector();

}  // namespace corvanel

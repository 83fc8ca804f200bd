#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "net/host_lookup.h"
#include "net/network_error.h"

namespace corvanel {

// The timeout of every connect, send and receive, in seconds.
constexpr double PSX_NETWORK_TIMEOUT_SECONDS = 1.0;
// TCP keepalive on every PSX connection, so that a PSX computer that vanishes without closing
// the connection (sleep, a Wi-Fi drop, a pulled cable) is noticed: after this many seconds
// without traffic the first probe goes out, then one every interval; when this many probes in a
// row go unanswered the receive fails. A PSX that is only silent answers the probes and keeps
// its connection. The loss is noticed at most 5 + 3 * 2 = 11 s after PSX's last packet.
constexpr int PSX_KEEPALIVE_IDLE_SECONDS = 5;
constexpr int PSX_KEEPALIVE_INTERVAL_SECONDS = 2;
constexpr int PSX_KEEPALIVE_PROBES = 3;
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

  // Waits at most `timeout_seconds` (kept within 0 and PSX_NETWORK_TIMEOUT_SECONDS) for data and
  // replaces `block` with at most PSX_RECEIVE_LIMIT_BYTES received bytes. Returns block (1 or
  // more bytes), closed (the peer closed: `block` is empty) or timed_out (nothing arrived in
  // time). Throws NetworkError on any other failure, its loss() saying whether the connection was
  // reset or PSX's computer stopped answering.
  virtual ReceiveStatus receive(std::string& block, double timeout_seconds) = 0;

  // Closes the connection; failures are ignored, and a second call does nothing.
  virtual void close() = 0;
};

// Opens connections to PSX; one call is one connection attempt.
class PsxConnector {
 public:
  virtual ~PsxConnector() = default;

  // Resolves `host` for a TCP stream to `port` (any address family; see net/host_lookup.h, so an
  // interrupt ends a look-up at once) and tries the addresses in the resolver's order, each
  // connect bounded by the timeout; returns the first that accepts, with keepalive on. Throws
  // NetworkError when none does, with the failure of the last address tried: its cause and the
  // kind of that address (NetworkError::failure).
  virtual std::unique_ptr<PsxConnection> open(const std::string& host, int port) = 0;
};

// Makes `fd`, a TCP socket not yet connected, ready to be a PSX connection: non-blocking, closed
// on exec, never raising SIGPIPE, with the keepalive above. Throws NetworkError when the system
// refuses one of these.
void prepare_psx_socket(int fd);

// The connection on `fd`, a socket made ready by prepare_psx_socket and connected to an address of
// kind `address`; it owns `fd` from now on. The first receives hand out `already_received`, bytes
// that were read from `fd` before (at most PSX_RECEIVE_LIMIT_BYTES at a time), before anything
// more is read.
std::unique_ptr<PsxConnection> make_socket_connection(int fd, AddressKind address,
                                                     std::string already_received);

// The connector of the real network: non-blocking POSIX sockets waited on with poll, host names
// looked up through `resolve` (getaddrinfo but in tests).
std::unique_ptr<PsxConnector> make_socket_connector(ResolveFunction resolve = ::getaddrinfo);

}  // namespace corvanel

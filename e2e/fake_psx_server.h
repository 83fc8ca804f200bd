#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvanel::e2e {

// What the fake PSX server saw of one accepted connection.
struct ServerConnection {
  double accepted_at_s = 0.0;  // monotonic_seconds() when the connection was accepted
  std::string received;        // every byte received, in order
  // Reading has ended: the client closed its end, a read failed, or close_latest shut the
  // connection down (see closed_by_server).
  bool peer_closed = false;
  double peer_closed_at_s = 0.0;
  bool closed_by_server = false;  // close_latest or reset_latest was called for this connection
  bool reset_by_server = false;   // reset_latest was called for this connection
};

// How long send waits for a first connection to be accepted.
constexpr double ACCEPT_WAIT_S = 5.0;

// A PSX server stand-in on a loopback address: it listens on an ephemeral port, accepts every
// connection, records every byte received and sends what the test scripts. A background thread
// accepts and receives; the test thread sends and closes. File descriptors are closed only by
// the destructor, or for a reset by the thread itself between two polls, so no descriptor is
// reused while the thread may still poll it.
class FakePsxServer {
 public:
  enum class Family { ipv4, ipv6 };

  // Listens on 127.0.0.1 (ipv4) or ::1 (ipv6), or on the numeric `address` of that family when
  // one is given, port 0, and starts the thread. Throws std::system_error when the socket cannot
  // be made.
  explicit FakePsxServer(Family family = Family::ipv4, const std::string& address = "");
  ~FakePsxServer();
  FakePsxServer(const FakePsxServer&) = delete;
  FakePsxServer& operator=(const FakePsxServer&) = delete;

  // The port the server listens on.
  int port() const { return port_; }

  // A copy of what was seen so far, one entry per accepted connection, in order of acceptance.
  std::vector<ServerConnection> connections() const;

  // Waits until `done` holds for the connections seen (checked after every change) or
  // `timeout_s` has passed; returns whether it held.
  bool wait_until(const std::function<bool(const std::vector<ServerConnection>&)>& done,
                  double timeout_s) const;

  // Waits until every connection accepted so far has stopped reading (see peer_closed), then
  // returns what each received, in order of acceptance; nothing when one still reads after
  // `timeout_s`.
  std::optional<std::vector<std::string>> received_once_all_closed(double timeout_s) const;

  // Waits until connection `index` has been accepted and has received at least `bytes` bytes.
  bool wait_for_received_bytes(std::size_t index, std::size_t bytes, double timeout_s) const;

  // Sends `text` completely on the latest connection (blocking). Before the first connection it
  // waits up to ACCEPT_WAIT_S for one to be accepted. Returns false when there is no open
  // connection or the send fails (the client has gone).
  bool send(std::string_view text);

  // Sends `text` on the latest connection every `interval_s` until `duration_s` have passed,
  // on the calling thread. Returns false as soon as a send fails.
  bool send_repeatedly(std::string_view text, double interval_s, double duration_s);

  // Closes the latest connection from the server's side (an orderly shutdown of both
  // directions); the client reads end of stream.
  void close_latest();

  // Resets the latest connection: SO_LINGER 0, then close, so the client's next receive fails
  // with a connection reset instead of reading end of stream. Returns once the reset is done.
  void reset_latest();

 private:
  void serve();

  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ServerConnection> connections_;
  std::vector<int> connection_fds_;  // parallel to connections_; -1 once reset
  bool reset_pending_ = false;       // reset_latest waits for the thread to reset the latest
  std::mutex send_mutex_;
  std::thread thread_;
};

}  // namespace corvanel::e2e

#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvanel::e2e {

// One datagram as a UdpListener read it.
struct Datagram {
  double t;  // monotonic seconds when read
  int port;  // the listener's port it arrived on
  std::string bytes;
};

// UDP sockets on 127.0.0.1 (or another loopback address), each on a free port or on one given,
// read by a thread of their own until the object goes. Throws std::runtime_error when a socket
// cannot be bound. The sockets are not inherited by programs the test starts, whose descriptors
// may be counted.
class UdpListener {
 public:
  // `count` sockets on free ports.
  explicit UdpListener(int count) : UdpListener(std::vector<int>(static_cast<std::size_t>(count), 0)) {}
  // One socket on each of `ports`, a free one for 0, of `host` (a numeric 127.0.0.0/8 address).
  explicit UdpListener(const std::vector<int>& ports, const std::string& host = "127.0.0.1");
  ~UdpListener();
  UdpListener(const UdpListener&) = delete;
  UdpListener& operator=(const UdpListener&) = delete;

  // The port of the `index`-th socket.
  int port(std::size_t index) const { return ports_[index]; }

  // Every datagram read so far, in the order read.
  std::vector<Datagram> received() const;

 private:
  void read();

  std::vector<int> fds_;
  std::vector<int> ports_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Datagram> received_;
  std::thread reader_;
};

// A loopback UDP port where nothing listens, below the ranges from which Linux and macOS give
// ports to sockets that do not choose one (32768 and up), so that none of a program's own
// sockets can be given it: found by binding and let go at once. 0 when every one is taken.
int closed_loopback_udp_port();

}  // namespace corvanel::e2e

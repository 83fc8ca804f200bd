#pragma once

#include <netdb.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/network_error.h"

namespace corvanel {

// Addresses given by the resolver, freed with freeaddrinfo.
using ResolvedAddresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// The resolver call, in the shape of getaddrinfo; tests put a fake in its place.
using ResolveFunction = std::function<int(const char* host, const char* service,
                                          const addrinfo* hints, addrinfo** result)>;

// The most look-ups of host names running at once, abandoned ones included. An abandoned
// look-up runs on until the resolver returns, which for a DNS server that never answers takes
// its timeouts and retries; beyond this many a new look-up fails at once (a network failure).
constexpr int MAX_PENDING_HOST_LOOKUPS = 16;

// One look-up of a host name on a thread of its own, so that waiting for it can end at once:
// getaddrinfo itself cannot be interrupted. The thread takes no signals (they all go to the
// other threads). When the object goes before the look-up has ended, the look-up is abandoned:
// the thread runs on until the resolver returns, then frees the result, closes the descriptors
// of the look-up and ends.
class HostLookup {
 public:
  // Starts resolving `host` for a TCP stream to `port`, any address family, through `resolve`.
  // Throws NetworkError when MAX_PENDING_HOST_LOOKUPS look-ups are running already, and
  // std::system_error when the thread or its descriptors cannot be made.
  HostLookup(const std::string& host, int port, ResolveFunction resolve);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // A descriptor that becomes readable (poll) once the look-up has ended; owned by the object.
  int ready_fd() const;

  // Whether the look-up has ended, without a system call: for a caller that checks often.
  bool ended() const;

  // The outcome of a look-up that has ended (ready_fd readable): the addresses, in the
  // resolver's order, never none. Throws NetworkError when the name did not resolve. Call once.
  ResolvedAddresses take_addresses();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The addresses of `host` for a TCP stream to `port` when it is a numeric IPv4 or IPv6 address,
// converted at once without the resolver's look-up (AI_NUMERICHOST); nothing when it is a name.
// Throws NetworkError when it is neither.
std::optional<ResolvedAddresses> numeric_host_addresses(const std::string& host, int port,
                                                        const ResolveFunction& resolve);

// Resolves `host` for a TCP stream to `port`. A numeric IPv4 or IPv6 address is converted at
// once (numeric_host_addresses); a name is looked up with HostLookup
// while the caller waits (common/interruptible_wait.h): an interrupt ends the wait at once by
// throwing Interrupted and abandons the look-up. Returns the addresses in the resolver's order.
// Throws NetworkError when the name does not resolve, std::system_error when a system call fails.
ResolvedAddresses resolve_host(const std::string& host, int port,
                               const ResolveFunction& resolve = ::getaddrinfo);

// How many look-ups are running now, abandoned ones included.
int pending_host_lookups();

}  // namespace corvanel

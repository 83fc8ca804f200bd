#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/network_failure.h"
#include "efb/efb_output.h"
#include "net/host_lookup.h"

namespace corvanel {

// Told when an episode of send failures to `target` begins (`failure`: a lasting one, or the device
// refusing: nothing listens on the port) and when it is over (`over`, with the same `failure`), as
// SendFailureWatch tells them: once each way per episode, never for every datagram.
using EfbSendFailureSink =
    std::function<void(const UdpTarget& target, const NetworkFailure& failure, bool over)>;

// The real network of the EFB outputs: non-blocking UDP sockets, made only when first needed (a
// run without EFB outputs opens none), one connected to each target, so that a device's answer
// that nothing listens on the port comes back as a refusal of a later send (not_listening).
// Sends are unicast to the address a target's host resolves to: a numeric address at once, a
// name looked up once on a thread of its own, so that no send waits for a DNS server (datagrams
// to the target are dropped until the look-up has ended), and again at most every 30 s while it
// does not resolve. Every send failure loses its datagram only; episodes of failures
// (SendFailureWatch, on the time of `clock`) are told to `on_send_failure` (when given), with the
// kind of the target's address. With `listen_for_announcements` it also binds a socket to the
// discovery port on every IPv4 address, shared (SO_REUSEADDR, SO_REUSEPORT) with other
// listeners; when that bind fails the outputs run without discovery and `on_event` is told why.
// `resolve` is the resolver call and `clock` the monotonic clock; tests put fakes in their place.
std::unique_ptr<EfbNetwork> make_udp_network(bool listen_for_announcements,
                                             const EfbOutput::EventSink& on_event,
                                             ResolveFunction resolve = ::getaddrinfo,
                                             EfbSendFailureSink on_send_failure = {},
                                             MonotonicClock clock = read_monotonic_seconds);

}  // namespace corvanel

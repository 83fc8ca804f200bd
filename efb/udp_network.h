#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/network_failure.h"
#include "efb/efb_output.h"
#include "net/host_lookup.h"

namespace corvanel {

// What became of an episode of send failures to a target.
enum class EfbSendEpisode {
  began,      // sends began to fail
  over,       // sends go out again (or are no longer refused)
  forgotten,  // the target was let go of (EfbNetwork::forget) while it lasted: nothing is known of its end
};

// Told when an episode of send failures to `target` begins (`failure`: a lasting one, or the device
// refusing: nothing listens on the port) and when it ends (with the same `failure`), as
// SendFailureWatch tells them: once each way per episode, never for every datagram.
using EfbSendFailureSink =
    std::function<void(const UdpTarget& target, const NetworkFailure& failure, EfbSendEpisode change)>;

// How often a target's host name is looked up again while the outputs run, so that an iPad whose
// address changes (a new lease, another network, a private Wi-Fi address) is followed.
constexpr double EFB_LOOKUP_INTERVAL_SECONDS = 30.0;
// The soonest a host name is looked up again after its last look-up began: the next look-up
// comes this soon after sends to the name fail (refused, no route) or a look-up fails.
constexpr double EFB_LOOKUP_MIN_INTERVAL_SECONDS = 5.0;
// The most look-ups of the targets' names running at once, so that PSX's connection always
// finds room among MAX_PENDING_HOST_LOOKUPS.
constexpr int EFB_LOOKUPS_AT_ONCE = 4;

// The real network of the EFB outputs: non-blocking UDP sockets, made only when first needed (a
// run without EFB outputs opens none), one connected to each target and kept with its episodes
// of failures for as long as the target is sent to (until forget: however many targets there
// are, none is dropped), so that a device's answer that nothing listens on the port comes back
// as a refusal of a later send (not_listening).
// Sends are unicast to the address a target's host resolves to. A numeric address is converted
// at once and never looked up. A name is looked up on a thread of its own (HostLookup), so that
// no send waits for a DNS server (datagrams to it are dropped until its first look-up has
// ended), one look-up per name at a time, at most EFB_LOOKUPS_AT_ONCE in all, the name due
// longest served first when a slot frees (never the one whose look-up just ended); again every
// EFB_LOOKUP_INTERVAL_SECONDS, and EFB_LOOKUP_MIN_INTERVAL_SECONDS after the last one began when
// sends to it fail or that look-up failed. Each look-up that finds an address is told to
// `on_event` when it is the first, differs from the last, or ends an episode of failed look-ups
// (efb_host_address_event); the address in use is kept while the resolver still gives it, and
// otherwise the first it gives is taken. A failed look-up keeps the last address, and is told
// once per episode (efb_host_lookup_failed_event).
// Every send failure loses its datagram only; episodes of failures (SendFailureWatch, on the time
// of `clock`) are told to `on_send_failure` (when given), with the kind of the target's address;
// a target's episodes go on across a change of its address.
// With `listen_for_announcements` it also binds a socket to the discovery port on every IPv4
// address, shared (SO_REUSEADDR, SO_REUSEPORT) with other listeners; when that bind fails the
// outputs run without discovery and `on_event` is told why. `resolve` is the resolver call and
// `clock` the monotonic clock; tests put fakes in their place.
std::unique_ptr<EfbNetwork> make_udp_network(bool listen_for_announcements,
                                             const EfbOutput::EventSink& on_event,
                                             ResolveFunction resolve = ::getaddrinfo,
                                             EfbSendFailureSink on_send_failure = {},
                                             MonotonicClock clock = read_monotonic_seconds);

}  // namespace corvanel

#pragma once

#include <memory>

#include "efb/efb_output.h"
#include "psx/host_lookup.h"

namespace corvanel {

// The real network of the EFB outputs: non-blocking UDP sockets, made only when first needed (a
// run without EFB outputs opens none). Sends are unicast to the address a target's host resolves
// to: a numeric address at once, a name looked up once on a thread of its own, so that no send
// waits for a DNS server (datagrams to the target are dropped until the look-up has ended), and
// again at most every 30 s while it does not resolve. Every send failure is dropped. With `listen_for_announcements` it also binds a socket to the discovery port on every
// IPv4 address, shared (SO_REUSEADDR, SO_REUSEPORT) with other listeners; when that bind fails
// the outputs run without discovery and `on_event` is told why.
// `resolve` is the resolver call; tests put a fake in its place.
std::unique_ptr<EfbNetwork> make_udp_network(bool listen_for_announcements,
                                             const EfbOutput::EventSink& on_event,
                                             ResolveFunction resolve = ::getaddrinfo);

}  // namespace corvanel

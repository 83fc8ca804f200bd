#pragma once

#include <memory>

#include "efb/efb_output.h"

namespace corvanel {

// The real network of the EFB outputs: non-blocking UDP sockets, made only when first needed (a
// run without EFB outputs opens none). Sends are unicast to the address a target's host resolves
// to (looked up once, again at most every 30 s while it does not resolve); every send failure is
// dropped. With `listen_for_announcements` it also binds a socket to the discovery port on every
// IPv4 address, shared (SO_REUSEADDR, SO_REUSEPORT) with other listeners; when that bind fails
// the outputs run without discovery and `on_event` is told why.
std::unique_ptr<EfbNetwork> make_udp_network(bool listen_for_announcements,
                                             const EfbOutput::EventSink& on_event);

}  // namespace corvanel

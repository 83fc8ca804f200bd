#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/network_failure.h"
#include "psx/connection.h"

namespace corvanel {

// Asking addresses whether PSX's main server listens there: a TCP connection to the port, then
// "clientName=Corvanel", then the first line, which from PSX is "id=" and digits
// (psx/psx_welcome.h).

// The most connections of a probe in flight at once.
constexpr std::size_t PROBES_IN_FLIGHT = 64;
// How long a connection may take to be made, and then how long the first line may take.
constexpr double PROBE_CONNECT_SECONDS = 1.0;
constexpr double PROBE_WELCOME_SECONDS = 2.0;
// Once PSX has answered at one address, how long the others already connected may still answer
// (to be told, not used); those still connecting are closed at once.
constexpr double PROBE_OTHERS_SECONDS = 0.5;

// What asking a list of addresses found.
struct ProbeOutcome {
  // The first address that proved PSX, and its connection: "clientName=Corvanel" sent, and every
  // byte PSX sent so far (the "id=" line included) still to be received. Empty when none did.
  std::optional<std::uint32_t> found;
  std::unique_ptr<PsxConnection> connection;
  // Other addresses where PSX answered; each was sent "exit" and closed.
  std::vector<std::uint32_t> also_answered;
  // The first failure that macOS's Local Network privacy may have caused (no route, not
  // permitted), to be told once for the whole probe.
  std::optional<NetworkFailure> kept_off;
};

// What a probe does around its waits, so that the bridge's other duties keep their time.
struct ProbeWaits {
  // The longest one wait may last from now; without it a wait lasts until the next probe's time
  // is up.
  std::function<double()> longest_wait_seconds;
  // Called after every wait (and may throw, which ends the probe with every socket closed).
  std::function<void()> between_waits;
};

// Asks addresses; one call is one round over a list.
class PsxProber {
 public:
  virtual ~PsxProber() = default;

  // Asks every address of `addresses` (IPv4, host byte order) at TCP `port`, in order, with at
  // most PROBES_IN_FLIGHT in flight, until one proves PSX; calls `progress` with the number of
  // addresses done whenever it grows. A peer that sends anything else than a welcome, or nothing
  // within PROBE_WELCOME_SECONDS, is closed at once and sent nothing more. Throws Interrupted at
  // once when an interrupt arrives (every socket closed).
  virtual ProbeOutcome probe(const std::vector<std::uint32_t>& addresses, int port,
                             const ProbeWaits& waits,
                             const std::function<void(std::size_t done)>& progress) = 0;
};

// The prober of the real network: non-blocking sockets waited on together with poll, in this
// thread.
std::unique_ptr<PsxProber> make_socket_prober();

}  // namespace corvanel

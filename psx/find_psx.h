#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "console/status_report.h"
#include "net/search_networks.h"
#include "psx/connection.h"
#include "psx/psx_probe.h"

namespace corvanel {

// The least time between two progress reports of one search step, in seconds.
constexpr double SEARCH_PROGRESS_INTERVAL_SECONDS = 0.25;

// What the cache file of the last address held.
struct CachedPsxAddress {
  std::optional<std::uint32_t> address;
  // One line for the log when a file was there but could not be used (unreadable, empty,
  // corrupt); empty when it was used or when there was none.
  std::string problem;
};

// The address where PSX was last found, kept between runs.
class PsxAddressCache {
 public:
  virtual ~PsxAddressCache() = default;
  // The address remembered, validated (parse_cached_address).
  virtual CachedPsxAddress read() = 0;
  // Remembers `address`, replacing the file whole; returns one line for the log when that
  // failed, empty otherwise.
  virtual std::string write(std::uint32_t address) = 0;
};

// What a search for PSX reaches outside itself.
struct PsxSearchSystem {
  PsxProber& prober;
  // This machine's interfaces and their IPv4 addresses, read afresh for each search.
  std::function<std::vector<InterfaceEntry>()> interfaces;
  PsxAddressCache& cache;
};

// What the bridge keeps of PSX's whereabouts over the connections of one run.
struct PsxWhereabouts {
  std::optional<std::uint32_t> known;   // where PSX was last found
  std::optional<double> failing_since;  // when attempts at `known` began to fail
  double next_search_at = -std::numeric_limits<double>::infinity();  // no search before
  bool cache_read = false;
  std::optional<std::uint32_t> cached;  // what the cache file holds
};

// Where and how PSX is found and reported.
struct PsxFinding {
  const PsxSearchSystem& system;
  PsxConnector& connector;  // for the attempts at the known address
  StatusReport& report;
  int port;
  MonotonicClock clock;
  // Sleeps the given seconds; throws Interrupted when interrupted.
  std::function<void(double)> pause;
  ProbeWaits waits;
};

// Finds PSX and returns its registered connection. The cache is read at the first call. While
// no address is known, or attempts at the known one have failed for
// PSX_KNOWN_ADDRESS_GRACE_SECONDS, PSX is looked for: the steps of search_steps (this machine,
// the last address, the networks of `interfaces`), each whole before the next, the first that
// finds PSX ending the search; its connection is kept (only the "demand=" lines are sent) and
// `report` is told the address (psx_address), with a log line when it is new (psx_found_event)
// and when PSX answered elsewhere too; a new address is written to the cache. A search that
// finds nothing is told (nothing_found) and the next one waits PSX_SEARCH_AGAIN_SECONDS, while
// the known address, if any, is tried every RETRY_INTERVAL_SECONDS as connect_psx_with_retry
// tries it. Interrupted and failures of the report go on to the caller.
std::unique_ptr<PsxConnection> find_psx(const PsxFinding& finding, PsxWhereabouts& whereabouts);

}  // namespace corvanel

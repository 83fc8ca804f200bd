#include "psx/find_psx.h"

#include <exception>
#include <system_error>
#include <utility>

#include "common/settings.h"
#include "console/search_text.h"
#include "psx/connect_with_retry.h"

namespace corvanel {
namespace {

// One attempt at the known address; the connection when it is made and registered.
std::unique_ptr<PsxConnection> attempt_known(const PsxFinding& finding, PsxWhereabouts& whereabouts) {
  const double started = finding.clock();
  finding.report.connecting();
  NetworkFailure why;
  try {
    std::unique_ptr<PsxConnection> connection =
        finding.connector.open(ipv4_text(*whereabouts.known), finding.port);
    initialise_psx_stream(*connection);
    whereabouts.failing_since.reset();
    return connection;
  } catch (const NetworkError& failure) {
    why = failure.failure();
  } catch (const std::system_error&) {
  }
  if (!whereabouts.failing_since) whereabouts.failing_since = started;
  finding.report.waiting(why);
  finding.pause(RETRY_INTERVAL_SECONDS);
  return nullptr;
}

// PSX proved at `address` by `step`, its connection `connection`: told, remembered and registered.
std::unique_ptr<PsxConnection> take_found(const PsxFinding& finding, PsxWhereabouts& whereabouts,
                                          const SearchStep& step, std::uint32_t address,
                                          std::unique_ptr<PsxConnection> connection) {
  const std::optional<std::uint32_t> previous = whereabouts.known ? whereabouts.known : whereabouts.cached;
  if (previous != address) finding.report.search_event(psx_found_event(address, previous));
  if (whereabouts.cached != address) {
    const std::string problem = finding.system.cache.write(address);
    if (!problem.empty()) finding.report.search_event(problem);
    whereabouts.cached = address;
  }
  whereabouts.known = address;
  whereabouts.failing_since.reset();
  whereabouts.next_search_at = -std::numeric_limits<double>::infinity();
  finding.report.psx_address(ipv4_text(address), step.kind == SearchStep::Kind::this_machine);
  try {
    send_psx_demands(*connection);
    return connection;
  } catch (const NetworkError&) {
  } catch (const std::system_error&) {
  }
  // Lost at once: the known address is tried again as after any lost connection.
  whereabouts.failing_since = finding.clock();
  return nullptr;
}

// One search; the registered connection when it found PSX.
std::unique_ptr<PsxConnection> search(const PsxFinding& finding, PsxWhereabouts& whereabouts) {
  const std::vector<SearchStep> steps = search_steps(
      finding.system.interfaces(), whereabouts.known ? whereabouts.known : whereabouts.cached);
  std::optional<NetworkFailure> kept_off;
  for (const SearchStep& step : steps) {
    finding.report.searching(step, 0);
    double reported_at = finding.clock();
    // A failure of the report goes on to the caller, also from inside the probe.
    std::exception_ptr report_failure;
    const auto progress = [&](std::size_t done) {
      const double now = finding.clock();
      if (done < step.addresses.size() && now - reported_at < SEARCH_PROGRESS_INTERVAL_SECONDS) return;
      reported_at = now;
      try {
        finding.report.searching(step, done);
      } catch (...) {
        report_failure = std::current_exception();
        throw;
      }
    };
    ProbeOutcome outcome;
    try {
      outcome = finding.system.prober.probe(step.addresses, finding.port, finding.waits, progress);
    } catch (const std::system_error&) {
      if (report_failure) throw;
      continue;  // a system call of the probe failed: the step is given up
    }
    if (!kept_off) kept_off = outcome.kept_off;
    if (!outcome.found) continue;
    if (!outcome.also_answered.empty()) {
      finding.report.search_event(also_answered_event(outcome.also_answered, *outcome.found));
    }
    return take_found(finding, whereabouts, step, *outcome.found, std::move(outcome.connection));
  }
  finding.report.nothing_found(steps, kept_off);
  whereabouts.next_search_at = finding.clock() + PSX_SEARCH_AGAIN_SECONDS;
  return nullptr;
}

}  // namespace

std::unique_ptr<PsxConnection> find_psx(const PsxFinding& finding, PsxWhereabouts& whereabouts) {
  if (!whereabouts.cache_read) {
    whereabouts.cache_read = true;
    CachedPsxAddress cached = finding.system.cache.read();
    if (!cached.problem.empty()) finding.report.search_event(cached.problem);
    whereabouts.cached = cached.address;
  }
  for (;;) {
    const double now = finding.clock();
    const bool known_failing = whereabouts.known && whereabouts.failing_since &&
                               now - *whereabouts.failing_since >= PSX_KNOWN_ADDRESS_GRACE_SECONDS;
    if ((!whereabouts.known || known_failing) && now >= whereabouts.next_search_at) {
      if (auto connection = search(finding, whereabouts)) return connection;
    } else if (whereabouts.known) {
      if (auto connection = attempt_known(finding, whereabouts)) return connection;
    } else {
      finding.pause(whereabouts.next_search_at - now);
    }
  }
}

}  // namespace corvanel

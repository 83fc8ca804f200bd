// Abandons look-ups of a host name in a row, as the bridge does when it is stopped during one,
// and reports what the process holds afterwards, so that a test (or the soak) can see that
// abandoned look-ups leave nothing behind once the resolver returns.
//
//   lookup_churn NAME COUNT
//
// Rounds of MAX_PENDING_HOST_LOOKUPS look-ups, each abandoned while it still runs; after every
// round it waits (at most 60 s) until their threads have ended. The first round is the warm-up
// whose end is the baseline. Prints, one per line: "abandoned N", "ended_early N",
// "descriptors BEFORE AFTER", "threads BEFORE AFTER", "resident_kib BEFORE AFTER". Exits 1
// when the threads do not end in time.

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "e2e/lookup_figures.h"
#include "net/host_lookup.h"

using corvanel::e2e::entries_in;
using corvanel::e2e::lookups_ended;
using corvanel::e2e::resident_kib;
using corvanel::e2e::threads_before_lookups;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lookup_churn NAME COUNT\n");
    return 2;
  }
  const std::string name = argv[1];
  const int wanted = std::atoi(argv[2]);
  const std::size_t threads_before = threads_before_lookups();
  int abandoned = 0;
  int ended_early = 0;
  const auto round = [&] {
    for (int i = 0; i < corvanel::MAX_PENDING_HOST_LOOKUPS; ++i) {
      corvanel::HostLookup lookup(name, 10747, ::getaddrinfo);
      pollfd ready{lookup.ready_fd(), POLLIN, 0};
      if (::poll(&ready, 1, 20) != 0) ++ended_early;
      ++abandoned;
    }
    return lookups_ended(threads_before, 60.0);
  };
  if (!round()) {
    std::fprintf(stderr, "lookup_churn: the warm-up's look-ups did not end\n");
    return 1;
  }
  abandoned = 0;
  ended_early = 0;
  const std::size_t descriptors_before = entries_in("/proc/self/fd");
  const long resident_before = resident_kib();
  while (abandoned < wanted) {
    if (!round()) {
      std::fprintf(stderr, "lookup_churn: abandoned look-ups did not end within 60 s\n");
      return 1;
    }
  }
  std::printf("abandoned %d\nended_early %d\ndescriptors %zu %zu\nthreads %zu %zu\n"
              "resident_kib %ld %ld\n",
              abandoned, ended_early, descriptors_before, entries_in("/proc/self/fd"),
              threads_before, entries_in("/proc/self/task"), resident_before, resident_kib());
  return 0;
}

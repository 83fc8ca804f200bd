#pragma once

// What a test process holds, read from /proc (Linux), for the tests of abandoned host-name
// look-ups.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>

#include "net/host_lookup.h"

namespace corvanel::e2e {

// The number of entries in `folder` ("." and ".." included): /proc/self/fd for the open
// descriptors, /proc/self/task for the threads.
inline std::size_t entries_in(const char* folder) {
  std::size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

// The resident memory of this process in KiB.
inline long resident_kib() {
  long pages_total = 0;
  long pages_resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2) pages_resident = 0;
    std::fclose(statm);
  }
  return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The threads of this process before look-ups start, for lookups_ended: counted once a thread has
// come and gone, so that a helper thread that a runtime starts with the first new thread
// (ThreadSanitizer's) is among them.
inline std::size_t threads_before_lookups() {
  std::thread([] {}).join();
  return entries_in("/proc/self/task");
}

// Waits at most `timeout_s` until no look-up is pending and no more threads run than
// `threads_before` (threads_before_lookups); returns whether it came.
inline bool lookups_ended(std::size_t threads_before, double timeout_s) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  for (;;) {
    if (pending_host_lookups() == 0 && entries_in("/proc/self/task") <= threads_before) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvanel::e2e

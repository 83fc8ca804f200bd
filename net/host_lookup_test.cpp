#include "net/host_lookup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/interruptible_wait.h"
#include "e2e/lookup_figures.h"

namespace corvanel {
namespace {

// The real resolver for a numeric address, as a fake's answer for a name.
int loopback_answer(const char* service, const addrinfo* hints, addrinfo** result) {
  addrinfo numeric = *hints;
  numeric.ai_flags = AI_NUMERICHOST;
  return ::getaddrinfo("127.0.0.1", service, &numeric, result);
}

// A resolver whose look-ups of names wait until the gate opens.
struct GatedResolver {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int numeric_calls = 0;
  int name_calls = 0;
  bool name_thread_blocked_sigint = true;

  ResolveFunction function() {
    return [this](const char* host, const char* service, const addrinfo* hints, addrinfo** result) {
      if ((hints->ai_flags & AI_NUMERICHOST) != 0) {
        std::lock_guard<std::mutex> lock(mutex);
        ++numeric_calls;
        return ::getaddrinfo(host, service, hints, result);
      }
      sigset_t mask;
      pthread_sigmask(SIG_SETMASK, nullptr, &mask);
      std::unique_lock<std::mutex> lock(mutex);
      ++name_calls;
      if (!sigismember(&mask, SIGINT) || !sigismember(&mask, SIGTERM) ||
          !sigismember(&mask, SIGHUP)) {
        name_thread_blocked_sigint = false;
      }
      changed.wait(lock, [this] { return open; });
      return loopback_answer(service, hints, result);
    };
  }
  void set_open(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    open = value;
    changed.notify_all();
  }
};

using e2e::entries_in;
using e2e::resident_kib;
using e2e::threads_before_lookups;

bool all_lookups_ended(std::size_t threads_before) { return e2e::lookups_ended(threads_before, 5.0); }

// Whether the process's resident memory is its own to weigh: not under a sanitizer
// (AddressSanitizer keeps freed memory in quarantine, its leak check at exit standing in;
// ThreadSanitizer's shadow memory grows with what it watches), nor under an emulator, whose
// resident memory grows with its translations of the code.
#if defined(CORVANEL_SANITIZED_BUILD) || defined(CORVANEL_TESTS_UNDER_EMULATOR)
constexpr bool RESIDENT_MEMORY_IS_OURS = false;
#else
constexpr bool RESIDENT_MEMORY_IS_OURS = true;
#endif

TEST(HostLookup, NumericAddressesNeverReachTheLookUp) {
  GatedResolver resolver;
  for (const char* host : {"127.0.0.1", "::1", "10.213.0.2", "fd00::1"}) {
    const ResolvedAddresses addresses = resolve_host(host, 10747, resolver.function());
    ASSERT_NE(addresses, nullptr) << host;
  }
  EXPECT_EQ(resolver.numeric_calls, 4);
  EXPECT_EQ(resolver.name_calls, 0);
  EXPECT_EQ(pending_host_lookups(), 0);
}

TEST(HostLookup, ANameIsLookedUpOnAThreadThatTakesNoStoppingSignal) {
  GatedResolver resolver;
  resolver.set_open(true);
  const ResolvedAddresses addresses = resolve_host("psx.example", 10747, resolver.function());
  ASSERT_NE(addresses, nullptr);
  EXPECT_EQ(resolver.name_calls, 1);
  EXPECT_TRUE(resolver.name_thread_blocked_sigint);

  const auto unknown = [](const char* host, const char* service, const addrinfo* hints,
                          addrinfo** result) {
    if ((hints->ai_flags & AI_NUMERICHOST) != 0) return ::getaddrinfo(host, service, hints, result);
    return EAI_NONAME;
  };
  EXPECT_THROW(resolve_host("nowhere.example", 10747, unknown), NetworkError);
}

// Look-ups abandoned in a row, as many as may be pending at once and then again and again, leave
// no thread, descriptor or memory behind once their resolver calls return; one more than may be
// pending fails at once instead of adding a thread.
TEST(HostLookup, AbandonedLookUpsLeaveNothingBehind) {
  GatedResolver resolver;
  const std::size_t threads_before = threads_before_lookups();
  const auto abandon_a_round = [&] {
    resolver.set_open(false);
    for (int i = 0; i < MAX_PENDING_HOST_LOOKUPS; ++i) {
      HostLookup abandoned("psx.example", 10747, resolver.function());
    }
    EXPECT_THROW(HostLookup("psx.example", 10747, resolver.function()), NetworkError);
    resolver.set_open(true);
    return all_lookups_ended(threads_before);
  };
  ASSERT_TRUE(abandon_a_round());
  const std::size_t descriptors_before = entries_in("/proc/self/fd");
  const long resident_before_kib = resident_kib();
  int abandoned = 0;
  while (abandoned < 100) {
    ASSERT_TRUE(abandon_a_round());
    abandoned += MAX_PENDING_HOST_LOOKUPS;
  }
  EXPECT_EQ(entries_in("/proc/self/fd"), descriptors_before);
  if (RESIDENT_MEMORY_IS_OURS) {
    // A leak of one result or one thread's stack per look-up would show as hundreds of KiB.
    EXPECT_LT(resident_kib() - resident_before_kib, 256) << resident_before_kib;
  } else {
    std::printf("resident memory not weighed: a sanitizer's or an emulator's\n");
  }
  EXPECT_EQ(resolver.name_calls, MAX_PENDING_HOST_LOOKUPS + abandoned);
}

extern "C" void record_interrupt_on_signal(int) { record_interrupt(); }

// The interrupt stays recorded for the rest of the process, so this test comes last. It arrives
// as the program's do: a signal whose handler records it, taken by the thread that waits.
TEST(HostLookup, AnInterruptEndsTheWaitForALookUpAtOnce) {
  prepare_interrupt_wakeup();
  struct sigaction action {};
  action.sa_handler = record_interrupt_on_signal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  GatedResolver resolver;
  const std::size_t threads_before = threads_before_lookups();
  std::thread interrupter([waiting = pthread_self()] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(waiting, SIGUSR1);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(resolve_host("psx.example", 10747, resolver.function()), Interrupted);
  const double waited_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  interrupter.join();
  // Without the thread the wait would last until the gate opens below.
  EXPECT_LT(waited_s, 5.0);
  EXPECT_EQ(pending_host_lookups(), 1);
  resolver.set_open(true);
  EXPECT_TRUE(all_lookups_ended(threads_before));
}

}  // namespace
}  // namespace corvanel

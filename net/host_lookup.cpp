#include "net/host_lookup.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/interruptible_wait.h"

namespace corvanel {

// What the look-up's thread and its owner share; the last of the two to let go frees it.
struct HostLookup::State {
  State() {
    if (::pipe(ready_pipe) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (const int fd : ready_pipe) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ~State() {
    if (addresses != nullptr) freeaddrinfo(addresses);
    for (const int fd : ready_pipe) ::close(fd);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  int ready_pipe[2] = {-1, -1};  // one byte is written once the look-up has ended
  std::mutex mutex;
  bool ended = false;
  int status = 0;                 // getaddrinfo's result
  addrinfo* addresses = nullptr;  // owned here until taken
};

namespace {

std::atomic<int> pending_count{0};

// The stopping signals must end the main thread's waits, so no helper thread may take them:
// the new thread starts with every signal blocked, inherited from the mask set around its start.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

addrinfo stream_hints(int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  return hints;
}

NetworkError resolve_failure(int status) {
  return NetworkError(std::string("getaddrinfo: ") + gai_strerror(status),
                      NetworkFailure{failure_cause_from_resolver(status), AddressKind::unknown});
}

}  // namespace

HostLookup::HostLookup(const std::string& host, int port, ResolveFunction resolve)
    : state_(std::make_shared<State>()) {
  if (pending_count.fetch_add(1) >= MAX_PENDING_HOST_LOOKUPS) {
    pending_count.fetch_sub(1);
    throw NetworkError("too many host name look-ups pending");
  }
  try {
    const AllSignalsBlocked blocked;
    std::thread([state = state_, host, service = std::to_string(port),
                 resolve = std::move(resolve)]() mutable {
      const addrinfo hints = stream_hints(0);
      addrinfo* addresses = nullptr;
      const int status = resolve(host.c_str(), service.c_str(), &hints, &addresses);
      {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->ended = true;
        state->status = status;
        state->addresses = status == 0 ? addresses : nullptr;
      }
      const char byte = 1;
      [[maybe_unused]] const ssize_t written = ::write(state->ready_pipe[1], &byte, 1);
      // An abandoned look-up is freed here, its descriptors closed, before it stops counting.
      state.reset();
      pending_count.fetch_sub(1);
    }).detach();
  } catch (...) {
    pending_count.fetch_sub(1);
    throw;
  }
}

HostLookup::~HostLookup() = default;

int HostLookup::ready_fd() const { return state_->ready_pipe[0]; }

bool HostLookup::ended() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->ended;
}

ResolvedAddresses HostLookup::take_addresses() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->ended) throw NetworkError("host name look-up not ended");
  if (state_->status != 0) throw resolve_failure(state_->status);
  if (state_->addresses == nullptr) {
    throw NetworkError("no address", NetworkFailure{FailureCause::name_not_found, AddressKind::unknown});
  }
  return ResolvedAddresses(std::exchange(state_->addresses, nullptr), freeaddrinfo);
}

std::optional<ResolvedAddresses> numeric_host_addresses(const std::string& host, int port,
                                                        const ResolveFunction& resolve) {
  const std::string service = std::to_string(port);
  const addrinfo numeric_hints = stream_hints(AI_NUMERICHOST | AI_NUMERICSERV);
  addrinfo* numeric = nullptr;
  const int numeric_status = resolve(host.c_str(), service.c_str(), &numeric_hints, &numeric);
  if (numeric_status == 0 && numeric != nullptr) return ResolvedAddresses(numeric, freeaddrinfo);
  if (numeric != nullptr) freeaddrinfo(numeric);
  if (numeric_status != EAI_NONAME) throw resolve_failure(numeric_status);
  return std::nullopt;
}

ResolvedAddresses resolve_host(const std::string& host, int port, const ResolveFunction& resolve) {
  if (std::optional<ResolvedAddresses> numeric = numeric_host_addresses(host, port, resolve)) {
    return std::move(*numeric);
  }
  HostLookup lookup(host, port, resolve);
  // The look-up has no timeout of its own: the resolver's timeouts and retries bound it. An
  // interrupt ends the wait (Interrupted) and the lookup object goes, abandoning the look-up.
  while (wait_for_fd(lookup.ready_fd(), POLLIN, 3600.0) == WaitResult::timed_out) {
  }
  return lookup.take_addresses();
}

int pending_host_lookups() { return pending_count.load(); }

}  // namespace corvanel

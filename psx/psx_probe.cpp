#include "psx/psx_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "common/clock.h"
#include "common/interruptible_wait.h"
#include "common/no_sigpipe.h"
#include "net/network_error.h"
#include "psx/psx_welcome.h"

namespace corvanel {
namespace {

constexpr std::string_view CLIENT_LINE = "clientName=Corvanel\n";
constexpr std::string_view EXIT_LINE = "exit\n";

// One address being asked.
struct Probe {
  int fd = -1;
  std::uint32_t address = 0;
  bool connected = false;
  double deadline = 0.0;
  std::string received;
};

// True when all of `text` went out in one send (a fresh connection takes a short line whole).
bool send_whole(int fd, std::string_view text) {
  const ssize_t sent = send_without_sigpipe(fd, text.data(), text.size());
  return sent == static_cast<ssize_t>(text.size());
}

class SocketProber final : public PsxProber {
 public:
  ProbeOutcome probe(const std::vector<std::uint32_t>& addresses, int port, const ProbeWaits& waits,
                     const std::function<void(std::size_t)>& progress) override {
    outcome_ = ProbeOutcome();
    done_ = 0;
    flight_.clear();
    try {
      run(addresses, port, waits, progress);
    } catch (...) {
      close_all();
      outcome_.connection.reset();
      throw;
    }
    return std::move(outcome_);
  }

 private:
  void run(const std::vector<std::uint32_t>& addresses, int port, const ProbeWaits& waits,
           const std::function<void(std::size_t)>& progress) {
    std::size_t next = 0;
    double others_until = std::numeric_limits<double>::infinity();
    std::size_t reported = 0;
    std::vector<pollfd> watched;
    for (;;) {
      while (!outcome_.found && flight_.size() < PROBES_IN_FLIGHT && next < addresses.size()) {
        start(addresses[next++], port);
      }
      if (done_ != reported && progress) progress(reported = done_);
      if (flight_.empty()) return;

      double until = others_until;
      for (const Probe& probe : flight_) until = std::min(until, probe.deadline);
      double wait = std::max(0.0, until - read_monotonic_seconds());
      if (waits.longest_wait_seconds) wait = std::min(wait, waits.longest_wait_seconds());
      watched.clear();
      for (const Probe& probe : flight_) {
        watched.push_back({probe.fd, static_cast<short>(probe.connected ? POLLIN : POLLOUT), 0});
      }
      wait_for_fds(watched.data(), static_cast<nfds_t>(watched.size()), wait);
      if (waits.between_waits) waits.between_waits();

      const double now = read_monotonic_seconds();
      std::vector<Probe> kept;
      for (std::size_t i = 0; i < flight_.size(); ++i) {
        Probe& probe = flight_[i];
        if (!advance(probe, watched[i].revents, now)) continue;
        if (outcome_.found && (!probe.connected || now >= others_until)) {
          finish(probe);
          continue;
        }
        kept.push_back(std::move(probe));
      }
      flight_ = std::move(kept);
      if (outcome_.found && others_until == std::numeric_limits<double>::infinity()) {
        others_until = now + PROBE_OTHERS_SECONDS;
      }
    }
  }

  // Opens the connection to `address`; a failure at once counts the address done.
  void start(std::uint32_t address, int port) {
    Probe probe;
    probe.address = address;
    probe.fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe.fd < 0) return fail(probe, errno);
    try {
      prepare_psx_socket(probe.fd);
    } catch (const NetworkError&) {
      return fail(probe, errno);
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(address);
    probe.deadline = read_monotonic_seconds() + PROBE_CONNECT_SECONDS;
    if (::connect(probe.fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
      if (!greet(probe)) return finish(probe);
    } else if (errno != EINPROGRESS && errno != EINTR) {
      return fail(probe, errno);
    }
    flight_.push_back(std::move(probe));
  }

  // Sends the client's line on a connection just made; false when it does not go out whole.
  bool greet(Probe& probe) {
    probe.connected = true;
    probe.deadline = read_monotonic_seconds() + PROBE_WELCOME_SECONDS;
    return send_whole(probe.fd, CLIENT_LINE);
  }

  // Takes what poll said of `probe` (`events`) at `now`; false once the probe is over (its
  // socket closed, or handed on as the connection found).
  bool advance(Probe& probe, short events, double now) {
    if (!probe.connected) {
      if (events == 0) {
        if (now < probe.deadline) return true;
        fail(probe, ETIMEDOUT);
        return false;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error != 0) {
        fail(probe, error);
        return false;
      }
      if (greet(probe)) return true;
      finish(probe);
      return false;
    }
    if (events != 0) {
      char buffer[PSX_WELCOME_LIMIT_BYTES * 8];
      const ssize_t count = ::recv(probe.fd, buffer, sizeof buffer, 0);
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      if (count <= 0) {
        finish(probe);
        return false;
      }
      probe.received.append(buffer, static_cast<std::size_t>(count));
      switch (psx_welcome_verdict(probe.received)) {
        case WelcomeVerdict::psx: answered(probe); return false;
        case WelcomeVerdict::not_psx: finish(probe); return false;
        case WelcomeVerdict::incomplete: break;
      }
    }
    if (now < probe.deadline) return true;
    finish(probe);
    return false;
  }

  // `probe` proved PSX: the first such becomes the connection, any later one is left at once.
  void answered(Probe& probe) {
    if (outcome_.found) {
      outcome_.also_answered.push_back(probe.address);
      send_whole(probe.fd, EXIT_LINE);
      return finish(probe);
    }
    outcome_.found = probe.address;
    outcome_.connection = make_socket_connection(probe.fd, ipv4_address_kind(probe.address),
                                                 std::move(probe.received));
    probe.fd = -1;
    ++done_;
  }

  // The probe ended for the reason that `error` names.
  void fail(Probe& probe, int error) {
    const FailureCause cause = failure_cause_from_errno(error);
    if (!outcome_.kept_off && (cause == FailureCause::no_route || cause == FailureCause::not_permitted)) {
      outcome_.kept_off = NetworkFailure{cause, ipv4_address_kind(probe.address)};
    }
    finish(probe);
  }

  void finish(Probe& probe) {
    if (probe.fd >= 0) ::close(probe.fd);
    probe.fd = -1;
    ++done_;
  }

  void close_all() {
    for (Probe& probe : flight_) finish(probe);
    flight_.clear();
  }

  ProbeOutcome outcome_;
  std::vector<Probe> flight_;
  std::size_t done_ = 0;
};

}  // namespace

std::unique_ptr<PsxProber> make_socket_prober() { return std::make_unique<SocketProber>(); }

}  // namespace corvanel

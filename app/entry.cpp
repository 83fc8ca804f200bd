#include "app/entry.h"

#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "app/bridge.h"
#include "app/command_line.h"
#include "app/instance_lock.h"
#include "app/interrupt.h"
#include "app/platform.h"
#include "app/psx_address_cache.h"
#include "common/interruptible_wait.h"
#include "console/box.h"
#include "efb/udp_network.h"
#include "net/host_lookup.h"
#include "net/network_error.h"
#include "net/search_networks.h"
#include "psx/connection.h"
#include "psx/psx_probe.h"
#include "zedodor/payload.h"

namespace corvanel {
namespace {

// The first OPTIONS_FILE_MAX_BYTES + 1 bytes of the file at `path`, or the system's reason.
OptionsFileText read_options_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"", std::strerror(errno)};
  OptionsFileText file;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) file.failure = std::strerror(EISDIR);
  char buffer[4096];
  while (file.failure.empty() && file.text.size() <= OPTIONS_FILE_MAX_BYTES) {
    const std::size_t wanted = std::min(sizeof buffer, OPTIONS_FILE_MAX_BYTES + 1 - file.text.size());
    const ssize_t count = ::read(fd, buffer, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) file.failure = std::strerror(errno);
    if (count <= 0) break;
    file.text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (!file.failure.empty()) file.text.clear();
  return file;
}

// The broadcast addresses of this machine's IPv4 interfaces; none when they cannot be listed.
std::vector<in_addr> local_broadcast_addresses() {
  std::vector<in_addr> addresses;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
        entry->ifa_broadaddr->sa_family != AF_INET) {
      continue;
    }
    sockaddr_in broadcast{};
    std::memcpy(&broadcast, entry->ifa_broadaddr, sizeof broadcast);
    addresses.push_back(broadcast.sin_addr);
  }
  ::freeifaddrs(interfaces);
  return addresses;
}

// The kind of `host` when it is a numeric address (the conversion the EFB outputs use); a host
// name, which is looked up only later, counts as unicast.
AddressCast cast_of_host(const std::string& host) {
  std::optional<ResolvedAddresses> addresses;
  try {
    addresses = numeric_host_addresses(host, 1, ::getaddrinfo);
  } catch (const NetworkError&) {
    return AddressCast::unicast;
  }
  if (!addresses) return AddressCast::unicast;
  const std::vector<in_addr> local = local_broadcast_addresses();
  for (const addrinfo* address = addresses->get(); address != nullptr; address = address->ai_next) {
    const AddressCast cast = address_cast(*address->ai_addr, local);
    if (cast != AddressCast::unicast) return cast;
  }
  return AddressCast::unicast;
}

// This machine's interfaces with an IPv4 address; none when they cannot be listed.
std::vector<InterfaceEntry> ipv4_interfaces() {
  std::vector<InterfaceEntry> entries;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return entries;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
        entry->ifa_netmask == nullptr) {
      continue;
    }
    sockaddr_in address{};
    sockaddr_in netmask{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    std::memcpy(&netmask, entry->ifa_netmask, sizeof netmask);
    entries.push_back({entry->ifa_name != nullptr ? entry->ifa_name : "",
                       (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0,
                       (entry->ifa_flags & IFF_POINTOPOINT) != 0, ntohl(address.sin_addr.s_addr),
                       ntohl(netmask.sin_addr.s_addr)});
  }
  ::freeifaddrs(interfaces);
  return entries;
}

// Reads the process's arguments and returns the outcome that holds an endpoint; for the help and
// for command-line errors it writes the texts and ends the process with their status.
CommandLineOutcome parse_command_line(int argc, char** argv) {
  const std::string started_as = argc > 0 ? argv[0] : "corvanel";
  const std::string program_name = started_as.substr(started_as.find_last_of('/') + 1);
  CommandLineOutcome outcome =
      parse_arguments(program_name, std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                      CommandLineSystem{read_options_file, cast_of_host});
  if (outcome.endpoint) return outcome;
  std::fputs(outcome.standard_output.c_str(), stdout);
  std::fputs(outcome.standard_error.c_str(), stderr);
  std::fflush(stdout);
  std::exit(outcome.exit_status);
}

void report_failure(const char* message) {
  std::fprintf(stderr, "%s\n", message);
}

}  // namespace

int run_program(int argc, char** argv) {
  const CommandLineOutcome command_line = parse_command_line(argc, argv);
  const PsxEndpoint& endpoint = *command_line.endpoint;
  if (!operating_system_supported()) {
    std::fputs("This script must run on macOS.\n", stderr);
    return 1;
  }
  // One bridge per user, before anything connects or posts.
  if (const std::optional<std::string> refusal = take_instance_lock(this_process())) {
    std::fputs(refusal->c_str(), stderr);
    return 1;
  }
  try {
    const CoreFoundationApi corefoundation = bind_corefoundation(COREFOUNDATION_PATH);
    const int box_width = box_width_for_columns(terminal_columns());
    install_interrupt_handler();
    const auto connector = make_socket_connector();
    const auto console = make_terminal_console();
    const auto prober = make_socket_prober();
    const auto cache = make_file_address_cache(cache_folder());
    const PsxSearchSystem psx_search{*prober, ipv4_interfaces, *cache};
    run(BridgeEnvironment{
        .psx_host = endpoint.host,
        .psx_port = endpoint.port,
        .box_width = box_width,
        .corefoundation = corefoundation,
        .connector = *connector,
        .console = *console,
        .monotonic_clock = read_monotonic_seconds,
        .utc_clock = read_utc_epoch_seconds,
        .pause = pause_interruptibly,
        .check_interrupt = throw_if_interrupted,
        .status_style = command_line.log_events ? StatusStyle::event_log : StatusStyle::panels,
        .efb = command_line.efb,
        .make_efb_network =
            [&command_line](const EfbOutput::EventSink& on_event,
                            const EfbSendFailureSink& on_send_failure) {
              return make_udp_network(command_line.efb.discover_gdl90_targets, on_event,
                                      ::getaddrinfo, on_send_failure);
            },
        .platform = running_platform(),
        .psx_search = &psx_search,
    });
    return 0;
  } catch (const std::exception& failure) {
    report_failure(failure.what());
  } catch (const StateNotReadyError&) {
    report_failure("internal error: payload requested for an aircraft state that is not ready");
  }
  return 1;
}

}  // namespace corvanel

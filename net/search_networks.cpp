#include "net/search_networks.h"

#include <algorithm>
#include <bit>
#include <set>
#include <utility>

#include "common/network_failure.h"

namespace corvanel {
namespace {

constexpr std::uint32_t LOOPBACK_ADDRESS = 0x7F000001;
constexpr std::uint32_t BLOCK_MASK = 0xFFFFFF00;  // a /24

// The hosts of the network `base`/`mask` (its network and broadcast addresses left out) in the
// order of search_steps, without those in `skipped`, at most `limit`; `available` gets how many
// there are in all.
std::vector<std::uint32_t> network_order(std::uint32_t own, std::uint32_t mask,
                                         const std::set<std::uint32_t>& skipped, std::size_t limit,
                                         std::size_t& available) {
  const std::uint32_t base = own & mask;
  const std::uint32_t broadcast = base | ~mask;
  std::size_t skipped_inside = 0;
  for (const std::uint32_t address : skipped) {
    if (address > base && address < broadcast) ++skipped_inside;
  }
  available = static_cast<std::size_t>(broadcast - base - 1) - skipped_inside;

  std::vector<std::uint32_t> order;
  const auto take_block = [&](std::uint32_t first, std::uint32_t last) {
    for (std::uint64_t address = first; address <= last && order.size() < limit; ++address) {
      const auto candidate = static_cast<std::uint32_t>(address);
      if (candidate == base || candidate == broadcast || skipped.count(candidate) != 0) continue;
      order.push_back(candidate);
    }
  };
  // A network of a /24 or smaller is one block.
  if ((mask & BLOCK_MASK) != BLOCK_MASK) {
    const std::uint64_t own_block = own & BLOCK_MASK;
    const std::uint64_t first_block = base;
    const std::uint64_t last_block = broadcast & BLOCK_MASK;
    take_block(static_cast<std::uint32_t>(own_block), static_cast<std::uint32_t>(own_block | 0xFF));
    for (std::uint64_t distance = 0x100; order.size() < limit; distance += 0x100) {
      const bool below = own_block >= first_block + distance;
      const bool above = own_block + distance <= last_block;
      if (!below && !above) break;
      if (below) {
        const auto block = static_cast<std::uint32_t>(own_block - distance);
        take_block(block, block | 0xFF);
      }
      if (above) {
        const auto block = static_cast<std::uint32_t>(own_block + distance);
        take_block(block, block | 0xFF);
      }
    }
  } else {
    take_block(base, broadcast);
  }
  return order;
}

// An interface whose network is asked: up, not loopback, not point-to-point, with a contiguous
// mask and a network that lies wholly in the private ranges (a mask that reaches beyond them, as
// 10.0.0.1/7 would, leaves the interface out).
bool searchable(const InterfaceEntry& entry) {
  if (!entry.up || entry.loopback || entry.point_to_point) return false;
  if (std::popcount(entry.netmask) != std::countl_one(entry.netmask)) return false;
  const std::uint32_t base = entry.address & entry.netmask;
  const std::uint32_t broadcast = base | ~entry.netmask;
  return ipv4_address_kind(base) == AddressKind::private_network &&
         ipv4_address_kind(broadcast) == AddressKind::private_network;
}

}  // namespace

std::vector<SearchStep> search_steps(const std::vector<InterfaceEntry>& interfaces,
                                     std::optional<std::uint32_t> last_found) {
  std::vector<SearchStep> steps;
  steps.push_back({SearchStep::Kind::this_machine, "this Mac", {LOOPBACK_ADDRESS}, 1});
  std::set<std::uint32_t> skipped = {LOOPBACK_ADDRESS};
  if (last_found && *last_found != LOOPBACK_ADDRESS) {
    steps.push_back({SearchStep::Kind::last_found, ipv4_text(*last_found), {*last_found}, 1});
    skipped.insert(*last_found);
  }
  for (const InterfaceEntry& entry : interfaces) skipped.insert(entry.address);

  std::set<std::pair<std::uint32_t, std::uint32_t>> networks_taken;
  for (const InterfaceEntry& entry : interfaces) {
    if (!searchable(entry)) continue;
    if (!networks_taken.emplace(entry.address & entry.netmask, entry.netmask).second) continue;
    SearchStep step{SearchStep::Kind::network, network_text(entry.address, entry.netmask), {}, 0};
    step.addresses = network_order(entry.address, entry.netmask, skipped,
                                   SEARCH_ADDRESSES_PER_NETWORK, step.available);
    skipped.insert(step.addresses.begin(), step.addresses.end());
    if (!step.addresses.empty()) steps.push_back(std::move(step));
  }
  return steps;
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string network_text(std::uint32_t address, std::uint32_t netmask) {
  return ipv4_text(address & netmask) + "/" + std::to_string(std::countl_one(netmask));
}

std::optional<std::uint32_t> parse_ipv4_text(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t position = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (position >= text.size() || text[position] != '.') return std::nullopt;
      ++position;
    }
    const std::size_t start = position;
    unsigned value = 0;
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
           position - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[position] - '0');
      ++position;
    }
    const std::size_t digits = position - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  if (position != text.size()) return std::nullopt;
  return address;
}

std::optional<std::uint32_t> parse_cached_address(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<std::uint32_t> address = parse_ipv4_text(text);
  if (!address) return std::nullopt;
  const AddressKind kind = ipv4_address_kind(*address);
  if (kind != AddressKind::private_network && kind != AddressKind::loopback) return std::nullopt;
  return address;
}

std::string cached_address_text(std::uint32_t address) { return ipv4_text(address) + "\n"; }

}  // namespace corvanel

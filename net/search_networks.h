#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanel {

// Where PSX is looked for when its host is "auto": the rules that choose the addresses, with no
// sockets in them. IPv4 addresses are in host byte order throughout.

// The most addresses asked on one network; a larger network is cut to those nearest this
// machine's own address.
constexpr std::size_t SEARCH_ADDRESSES_PER_NETWORK = 1024;

// One IPv4 address of one of this machine's interfaces, as the interface list gives it.
struct InterfaceEntry {
  std::string name;
  bool up = false;
  bool loopback = false;
  bool point_to_point = false;
  std::uint32_t address = 0;
  std::uint32_t netmask = 0;
};

// One group of addresses to ask, asked in the order given.
struct SearchStep {
  enum class Kind { this_machine, last_found, network };
  Kind kind = Kind::network;
  // "this Mac", the last address ("192.168.1.37") or the network ("192.168.1.0/24").
  std::string label;
  std::vector<std::uint32_t> addresses;
  // How many addresses the network holds to ask (without this machine's own, the network's and
  // the broadcast address); more than addresses.size() when the network was cut.
  std::size_t available = 0;
};

// The steps of one search: this machine (127.0.0.1); then `last_found` when it is given and not
// 127.0.0.1; then every network of an interface in `interfaces` that is up, not loopback, not
// point-to-point and whose address is private (10/8, 172.16/12, 192.168/16), once per network
// whatever number of interfaces or addresses it has. A network's addresses are its hosts less
// every address of this machine and any address of an earlier step, at most
// SEARCH_ADDRESSES_PER_NETWORK of them: the /24 of this machine's address first, in rising order,
// then the /24s next to it outwards (the lower one first at equal distance). /31 and /32 networks
// hold no hosts and give no step.
std::vector<SearchStep> search_steps(const std::vector<InterfaceEntry>& interfaces,
                                     std::optional<std::uint32_t> last_found);

// "a.b.c.d".
std::string ipv4_text(std::uint32_t address);

// The network "a.b.c.d/N" of `address` under `netmask`; the prefix length counts the mask's
// leading one bits.
std::string network_text(std::uint32_t address, std::uint32_t netmask);

// The address of a dotted text of four decimal numbers 0..255 ("192.168.1.37": no leading
// zeros, no blanks, nothing else); nothing for any other text.
std::optional<std::uint32_t> parse_ipv4_text(std::string_view text);

// The address that a cache file's `text` remembers: one dotted address, optionally followed by
// one line feed, that is private or loopback (a planted file must never send the program to a
// public address). Nothing for any other text.
std::optional<std::uint32_t> parse_cached_address(std::string_view text);

// The text of a cache file that remembers `address`.
std::string cached_address_text(std::uint32_t address);

}  // namespace corvanel

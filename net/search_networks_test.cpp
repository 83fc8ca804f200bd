#include "net/search_networks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvanel {
namespace {

std::uint32_t ip(const char* text) { return *parse_ipv4_text(text); }

InterfaceEntry lan(const char* name, const char* address, const char* netmask) {
  return {name, true, false, false, ip(address), ip(netmask)};
}

std::vector<std::string> labels(const std::vector<SearchStep>& steps) {
  std::vector<std::string> texts;
  for (const SearchStep& step : steps) texts.push_back(step.label);
  return texts;
}

struct NetworksCase {
  const char* what;
  std::vector<InterfaceEntry> interfaces;
  std::vector<std::string> labels;  // after "this Mac"
};

TEST(SearchSteps, OnlyPrivateNetworksOfInterfacesThatAreUpAndNotLoopbackOrPointToPoint) {
  InterfaceEntry down = lan("en1", "192.168.5.2", "255.255.255.0");
  down.up = false;
  InterfaceEntry tunnel = lan("utun0", "10.8.0.6", "255.255.255.0");
  tunnel.point_to_point = true;
  InterfaceEntry alias = lan("lo0", "10.99.0.1", "255.255.255.0");
  alias.loopback = true;
  const std::vector<NetworksCase> cases = {
      {"a /24", {lan("en0", "192.168.1.37", "255.255.255.0")}, {"192.168.1.0/24"}},
      {"a public address", {lan("en0", "198.51.100.7", "255.255.255.0")}, {}},
      {"a link-local address", {lan("en0", "169.254.3.4", "255.255.0.0")}, {}},
      {"a point-to-point link", {tunnel}, {}},
      {"a loopback alias", {alias}, {}},
      {"an interface that is down", {down}, {}},
      {"a mask reaching beyond the private range", {lan("en0", "10.1.2.3", "254.0.0.0")}, {}},
      {"a /31 holds no hosts", {lan("en0", "10.1.2.3", "255.255.255.254")}, {}},
      {"several interfaces, one network named once",
       {lan("en0", "192.168.1.37", "255.255.255.0"), lan("en1", "172.20.4.9", "255.255.254.0"),
        lan("en2", "192.168.1.38", "255.255.255.0"), tunnel, lan("en3", "8.8.4.4", "255.255.255.0")},
       {"192.168.1.0/24", "172.20.4.0/23"}},
  };
  for (const NetworksCase& test : cases) {
    std::vector<std::string> expected = {"this Mac"};
    expected.insert(expected.end(), test.labels.begin(), test.labels.end());
    EXPECT_EQ(labels(search_steps(test.interfaces, std::nullopt)), expected) << test.what;
  }
}

TEST(SearchSteps, ThisMacThenTheLastAddressThenTheNetworksEachAddressAskedOnce) {
  const auto steps = search_steps({lan("en0", "192.168.1.37", "255.255.255.0")}, ip("192.168.1.20"));
  ASSERT_EQ(labels(steps), (std::vector<std::string>{"this Mac", "192.168.1.20", "192.168.1.0/24"}));
  EXPECT_EQ(steps[0].addresses, std::vector<std::uint32_t>{ip("127.0.0.1")});
  EXPECT_EQ(steps[1].addresses, std::vector<std::uint32_t>{ip("192.168.1.20")});
  // 254 hosts less the Mac's own and the last address, already asked.
  EXPECT_EQ(steps[2].addresses.size(), 252u);
  EXPECT_EQ(steps[2].available, 252u);
  EXPECT_EQ(steps[2].addresses.front(), ip("192.168.1.1"));
  EXPECT_EQ(steps[2].addresses.back(), ip("192.168.1.254"));
  for (const std::uint32_t address : steps[2].addresses) {
    EXPECT_NE(address, ip("192.168.1.37"));
    EXPECT_NE(address, ip("192.168.1.20"));
  }
  // The loopback address as the last one found is asked once, as this Mac.
  EXPECT_EQ(labels(search_steps({}, ip("127.0.0.1"))), std::vector<std::string>{"this Mac"});
}

struct OrderCase {
  const char* what;
  InterfaceEntry interface;
  std::size_t count;
  std::size_t available;
  std::vector<std::string> first;  // the first addresses asked
  std::string last;
};

TEST(SearchSteps, NearestFirstAndCutTo1024) {
  const std::vector<OrderCase> cases = {
      {"a /30", lan("en0", "10.0.0.1", "255.255.255.252"), 1, 1, {"10.0.0.2"}, "10.0.0.2"},
      {"a /23: the own /24, then the other",
       lan("en0", "192.168.3.10", "255.255.254.0"), 509, 509,
       {"192.168.3.0", "192.168.3.1", "192.168.3.2"}, "192.168.2.255"},
      {"a /23 from its lower half", lan("en0", "192.168.2.10", "255.255.254.0"), 509, 509,
       {"192.168.2.1", "192.168.2.2"}, "192.168.3.254"},
      {"a /16: the own /24, then the lower neighbour, then the upper, cut",
       lan("en0", "192.168.10.5", "255.255.0.0"), 1024, 65533,
       {"192.168.10.0", "192.168.10.1", "192.168.10.2", "192.168.10.3", "192.168.10.4",
        "192.168.10.6"},
       "192.168.12.0"},  // 255 + 3 * 256 = 1023, then the first of the next
      {"a /16 from its first /24", lan("en0", "172.16.0.9", "255.255.0.0"), 1024, 65533,
       {"172.16.0.1", "172.16.0.2"}, "172.16.4.1"},
  };
  for (const OrderCase& test : cases) {
    const auto steps = search_steps({test.interface}, std::nullopt);
    ASSERT_EQ(steps.size(), 2u) << test.what;
    const SearchStep& network = steps[1];
    EXPECT_EQ(network.addresses.size(), test.count) << test.what;
    EXPECT_EQ(network.available, test.available) << test.what;
    for (std::size_t i = 0; i < test.first.size(); ++i) {
      EXPECT_EQ(ipv4_text(network.addresses.at(i)), test.first[i]) << test.what << " #" << i;
    }
    EXPECT_EQ(ipv4_text(network.addresses.back()), test.last) << test.what;
  }
  // The /16's own /24 (less its own address) comes whole before any other.
  const auto sixteen = search_steps({lan("en0", "192.168.10.5", "255.255.0.0")}, std::nullopt)[1];
  for (std::size_t i = 0; i < 255; ++i) {
    EXPECT_EQ(sixteen.addresses[i] & 0xFFFFFF00, ip("192.168.10.0")) << i;
  }
  EXPECT_EQ(ipv4_text(sixteen.addresses[255]), "192.168.9.0");
  EXPECT_EQ(ipv4_text(sixteen.addresses[255 + 256]), "192.168.11.0");
}

TEST(AddressTexts, DottedAddressesAndNetworks) {
  EXPECT_EQ(ipv4_text(ip("10.0.255.1")), "10.0.255.1");
  EXPECT_EQ(network_text(ip("192.168.1.37"), ip("255.255.255.0")), "192.168.1.0/24");
  EXPECT_EQ(network_text(ip("172.20.5.9"), ip("255.255.254.0")), "172.20.4.0/23");
  for (const char* rejected : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4",
                               "1.2.3.4 ", "1..2.3", "1.2.3.-4", "a.b.c.d", "1.2.3.4\n", "1234.1.1.1"}) {
    EXPECT_FALSE(parse_ipv4_text(rejected)) << '"' << rejected << '"';
  }
  EXPECT_EQ(parse_ipv4_text("0.0.0.0"), 0u);
  EXPECT_EQ(parse_ipv4_text("255.255.255.255"), 0xFFFFFFFFu);
}

TEST(CachedAddress, OnlyOnePrivateOrLoopbackAddressIsTaken) {
  EXPECT_EQ(parse_cached_address(cached_address_text(ip("192.168.1.37"))), ip("192.168.1.37"));
  EXPECT_EQ(parse_cached_address("10.0.0.2"), ip("10.0.0.2"));
  EXPECT_EQ(parse_cached_address("127.0.0.1\n"), ip("127.0.0.1"));
  for (const char* rejected : {"", "\n", "8.8.8.8\n", "198.51.100.7\n", "169.254.1.1\n",
                               "224.0.0.1\n", "192.168.1.37\n\n", "192.168.1.37\r\n",
                               "192.168.1.37\n10.0.0.1\n", "psx-pc.local\n", "\x01\x02garbage"}) {
    EXPECT_FALSE(parse_cached_address(rejected)) << '"' << rejected << '"';
  }
}

}  // namespace
}  // namespace corvanel

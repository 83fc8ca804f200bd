/*
 * Checks the search texts word for word, mostly on steps made by the real search_steps, so the
 * expected counts also depend on how that function leaves out addresses and cuts large networks.
 */
#include "console/search_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvanel {
namespace {

// The result is dereferenced unchecked, so `text` must be a valid IPv4 address.
std::uint32_t ip(const char* text) { return *parse_ipv4_text(text); }

InterfaceEntry lan(const char* address, const char* netmask) {
  return {"en0", true, false, false, ip(address), ip(netmask)};
}

TEST(SearchText, TheRowWhileLooking) {
  const auto steps = search_steps({lan("192.168.1.37", "255.255.255.0")}, ip("192.168.1.20"));
  EXPECT_EQ(searching_status(steps[0], 0), "Looking for PSX on this Mac");
  EXPECT_EQ(searching_status(steps[1], 0), "Looking for PSX at 192.168.1.20");
  EXPECT_EQ(searching_status(steps[2], 96), "Looking for PSX: 192.168.1.0/24, 96 of 252");
  const auto sixteen = search_steps({lan("10.1.10.5", "255.255.0.0")}, std::nullopt);
  EXPECT_EQ(searching_status(sixteen[1], 1000), "Looking for PSX: 10.1.0.0/16, 1,000 of 1,024");
}

TEST(SearchText, NothingFoundNamesEveryPlaceAndWhatWasCut) {
  struct Case {
    std::vector<InterfaceEntry> interfaces;
    std::optional<std::uint32_t> last;
    std::string line;
  };
  // Without a last address the /24 has 253 to ask. The /30 has four, less network, broadcast and
  // own, which leaves one and tests the singular "address". The /16 has 65,536 - 3 = 65,533 and is
  // cut to 1,024.
  const std::vector<Case> cases = {
      {{lan("192.168.1.37", "255.255.255.0")}, std::nullopt,
       "No PSX on this Mac or 192.168.1.0/24 (253 addresses); looking again in 30 s"},
      {{lan("192.168.1.37", "255.255.255.0"), lan("10.0.0.1", "255.255.255.252")}, ip("192.168.1.20"),
       "No PSX on this Mac, 192.168.1.20, 192.168.1.0/24 (252 addresses) or 10.0.0.0/30 (1 address); "
       "looking again in 30 s"},
      {{lan("192.168.10.5", "255.255.0.0")}, std::nullopt,
       "No PSX on this Mac or 192.168.0.0/16 (the first 1,024 of 65,533 addresses); looking again in 30 s"},
      {{}, std::nullopt, "No PSX on this Mac (no private network to search); looking again in 30 s"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(nothing_found_event(search_steps(test.interfaces, test.last)), test.line);
  }
  EXPECT_EQ(nothing_found_status(), "No PSX found; looking again in 30 s");
}

TEST(SearchText, FoundAndConnected) {
  EXPECT_EQ(psx_found_event(ip("192.168.1.52"), ip("192.168.1.37")), "PSX found at 192.168.1.52 (was 192.168.1.37)");
  EXPECT_EQ(psx_found_event(ip("127.0.0.1"), std::nullopt), "PSX found at 127.0.0.1");
  EXPECT_EQ(also_answered_event({ip("10.0.0.3"), ip("10.0.0.4")}, ip("10.0.0.2")),
            "PSX also answered at 10.0.0.3, 10.0.0.4 (kept 10.0.0.2)");
  EXPECT_EQ(psx_found_connected_status("192.168.1.37", 10747),
            "Connected (192.168.1.37:10747, found on the network)");
  // The values sit on both sides of the first comma, and the last one needs two.
  EXPECT_EQ(grouped_count(0), "0");
  EXPECT_EQ(grouped_count(999), "999");
  EXPECT_EQ(grouped_count(1000), "1,000");
  EXPECT_EQ(grouped_count(1234567), "1,234,567");
}

}  // namespace
}  // namespace corvanel

#include "flight/traffic_picture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

#include "flight/geodesy.h"

namespace corvanel {
namespace {

constexpr std::uint32_t FIRST = 0xF00001;
constexpr std::uint32_t OWNSHIP = 0xF00000;

// The seven targets of a real PSX 10.181 Qs450/Qs451 pair, in the program's units.
TrafficSlots example_slots() {
  const std::array<std::array<double, 4>, 7> raw = {{
      {0.21579596554332336, -1.193730943715659, 174852, 25301},
      {0.21720734089950078, -1.2023325939737504, 242021, 19840},
      {0.21704197659446758, -1.1990960791738239, 222078, 22739},
      {0.20488224118806578, -1.201087088962181, 174853, 34115},
      {0.20400142570873636, -1.201909948479198, 174854, 34784},
      {0.21265551837900462, -1.203246730011462, 175228, 10197},
      {0.21706972148176193, -1.1992571195048205, 28776, 22600},
  }};
  const std::array<double, 7> speeds = {18, 98, 75, 46, 37, 173, 455};
  TrafficSlots slots;
  for (std::size_t i = 0; i < 7; ++i) {
    slots.positions[i] = TrafficSlotPosition{rad_to_deg(raw[i][0]), rad_to_deg(raw[i][1]), raw[i][2] / 10.0,
                                             raw[i][3] / 100.0};
    slots.velocities[i] = TrafficSlotVelocity{1200.0, speeds[i]};
  }
  slots.positions_received = 1;
  slots.velocities_received = 1;
  return slots;
}

// Where PSX would put each target `seconds` later: the slots of `slots` carried forward, placed
// in the slots `order` gives (new slot i holds old slot order[i]), velocities moving with them.
TrafficSlots successor(const TrafficSlots& slots, double seconds, const std::array<std::size_t, 7>& order) {
  TrafficSlots next = slots;
  for (std::size_t i = 0; i < 7; ++i) {
    const std::size_t from = order[i];
    next.positions[i].reset();
    next.velocities[i] = slots.velocities[from];
    if (!slots.positions[from]) continue;
    TrafficTarget target;
    target.point = *slots.positions[from];
    target.vertical_speed_fpm = slots.velocities[from]->vertical_speed_fpm;
    target.ground_speed_kt = slots.velocities[from]->ground_speed_kt;
    const TrafficPosition p = traffic_position_at(target, seconds);
    next.positions[i] = TrafficSlotPosition{p.latitude_deg, p.longitude_deg, p.altitude_ft, target.point.true_track_deg};
  }
  ++next.positions_received;
  ++next.velocities_received;
  return next;
}

// The address of each target, keyed by its altitude rounded to 0.01 ft (the example's targets
// are apart by at least 0.1 ft at any one time, and all climb alike).
std::map<long, std::uint32_t> addresses_by_altitude(const TrafficPicture& picture, double climbed_ft) {
  std::map<long, std::uint32_t> addresses;
  for (const TrafficTarget& target : picture.targets()) {
    addresses[std::lround((target.point.altitude_ft - climbed_ft) * 100.0)] = target.address;
  }
  return addresses;
}

// The checks the real example allows: carried forward along field 4's track, a target keeps
// that bearing to 0.01 degrees, and flies the distance its ground speed gives per foot climbed
// at 1,200 ft/min, one nautical mile being one arcminute.
TEST(TrafficPicture, DeadReckoningOfTheRealExampleKeepsTrackAndSpeed) {
  const TrafficSlots slots = example_slots();
  for (std::size_t i = 0; i < 7; ++i) {
    TrafficTarget target;
    target.point = *slots.positions[i];
    target.point_time_s = 100.0;
    target.vertical_speed_fpm = slots.velocities[i]->vertical_speed_fpm;
    target.ground_speed_kt = slots.velocities[i]->ground_speed_kt;
    const TrafficPosition later = traffic_position_at(target, 105.0);
    const double bearing =
        true_bearing_deg(target.point.latitude_deg, target.point.longitude_deg, later.latitude_deg, later.longitude_deg);
    EXPECT_NEAR(signed_heading_delta(bearing, target.point.true_track_deg), 0.0, 0.01) << i;
    const double climbed_ft = later.altitude_ft - target.point.altitude_ft;
    EXPECT_NEAR(climbed_ft, 100.0, 1e-9) << i;  // 5 s at 1,200 ft/min
    // Arc length in arcminutes, from the haversine distance on its 3440.065 nm sphere.
    const double arcminutes = distance_nm(target.point.latitude_deg, target.point.longitude_deg, later.latitude_deg,
                                          later.longitude_deg) / 3440.065 * (180.0 / std::numbers::pi) * 60.0;
    EXPECT_NEAR(arcminutes / climbed_ft, target.ground_speed_kt / (1200.0 * 60.0), 1e-7) << i;
  }
  // Never beyond the limit, never before the point.
  TrafficTarget target;
  target.point = *slots.positions[6];
  target.point_time_s = 0.0;
  target.ground_speed_kt = 455.0;
  target.vertical_speed_fpm = 1200.0;
  const TrafficPosition at_limit = traffic_position_at(target, TRAFFIC_EXTRAPOLATION_LIMIT_SECONDS);
  const TrafficPosition later = traffic_position_at(target, 100.0);
  EXPECT_EQ(later.latitude_deg, at_limit.latitude_deg);
  EXPECT_EQ(later.altitude_ft, at_limit.altitude_ft);
  EXPECT_EQ(traffic_position_at(target, -3.0).altitude_ft, target.point.altitude_ft);
}

TEST(TrafficPicture, FollowsEachTargetWhenTheSlotsAreShuffled) {
  TrafficPicture picture(FIRST, OWNSHIP);
  TrafficSlots slots = example_slots();
  picture.update(slots, 0.0);
  ASSERT_EQ(picture.targets().size(), 7u);
  const std::map<long, std::uint32_t> first = addresses_by_altitude(picture, 0.0);
  ASSERT_EQ(first.size(), 7u);
  std::set<std::uint32_t> distinct;
  for (const auto& [altitude, address] : first) {
    distinct.insert(address);
    EXPECT_NE(address, OWNSHIP);
    EXPECT_EQ(address & ~0xFFFFFFu, 0u);
  }
  EXPECT_EQ(distinct.size(), 7u);
  const std::array<std::array<std::size_t, 7>, 3> orders = {{
      {6, 5, 4, 3, 2, 1, 0},
      {3, 0, 6, 1, 5, 2, 4},
      {1, 2, 3, 4, 5, 6, 0},
  }};
  for (std::size_t step = 0; step < orders.size(); ++step) {
    slots = successor(slots, 5.0, orders[step]);
    picture.update(slots, 5.0 * static_cast<double>(step + 1));
    EXPECT_EQ(addresses_by_altitude(picture, 100.0 * static_cast<double>(step + 1)), first) << step;
  }
}

// Two targets at one altitude, crossing: each is matched to where it should be, not to the
// nearest slot of the last point.
TEST(TrafficPicture, CrossingTargetsAtOneAltitudeKeepTheirAddresses) {
  TrafficSlots slots;
  slots.positions[0] = TrafficSlotPosition{12.0, -68.0, 10000.0, 90.0};   // eastbound
  slots.positions[1] = TrafficSlotPosition{12.0, -67.95, 10000.0, 270.0};  // westbound, 2.9 nm east
  slots.velocities[0] = TrafficSlotVelocity{0.0, 400.0};
  slots.velocities[1] = TrafficSlotVelocity{0.0, 400.0};
  slots.positions_received = 1;
  TrafficPicture picture(FIRST, OWNSHIP);
  picture.update(slots, 0.0);
  const std::uint32_t eastbound = picture.targets()[0].address;
  const std::uint32_t westbound = picture.targets()[1].address;
  // Every 5 s a point, the slots swapped each time; after 15 s they have passed each other
  // (each 1.67 nm on, 2.9 nm apart at first).
  for (int step = 1; step <= 3; ++step) {
    slots = successor(slots, 5.0, {1, 0, 2, 3, 4, 5, 6});
    picture.update(slots, 5.0 * step);
  }
  EXPECT_GT(picture.targets()[0].point.longitude_deg, -67.99);
  ASSERT_EQ(picture.targets().size(), 2u);
  for (const TrafficTarget& target : picture.targets()) {
    EXPECT_EQ(target.address, target.point.true_track_deg == 90.0 ? eastbound : westbound);
  }
}

TEST(TrafficPicture, TargetsThatComeAndGo) {
  TrafficPicture picture(FIRST, OWNSHIP);
  TrafficSlots slots = example_slots();
  picture.update(slots, 0.0);
  std::set<std::uint32_t> ever;
  for (const TrafficTarget& target : picture.targets()) ever.insert(target.address);
  // Slot 2 empties: that target is dropped at once, the others keep their addresses.
  slots = successor(slots, 5.0, {0, 1, 2, 3, 4, 5, 6});
  const std::uint32_t gone = picture.targets()[2].address;
  slots.positions[2].reset();
  picture.update(slots, 5.0);
  ASSERT_EQ(picture.targets().size(), 6u);
  for (const TrafficTarget& target : picture.targets()) EXPECT_NE(target.address, gone);
  // A new target far from all others appears in it: a new address.
  slots = successor(slots, 5.0, {0, 1, 2, 3, 4, 5, 6});
  slots.positions[2] = TrafficSlotPosition{13.0, -70.0, 35000.0, 10.0};
  picture.update(slots, 10.0);
  ASSERT_EQ(picture.targets().size(), 7u);
  EXPECT_EQ(ever.count(picture.targets()[2].address), 0u);
  EXPECT_NE(picture.targets()[2].address, OWNSHIP);
  // An emptied picture (a lost connection gives fresh slots) drops everything.
  picture.update(TrafficSlots{}, 11.0);
  EXPECT_TRUE(picture.targets().empty());
}

// In one Qs450 a target leaves and newcomers appear: a newcomer takes the departed target's
// address only when it lies within the match limit of where that target should be by now, and of
// several within it the nearest does. Only here does the limit decide anything: without it, an
// aircraft 40 nm away would take the address, and an EFB would draw one aircraft jumping across
// the map.
TEST(TrafficPicture, ANewcomerTakesTheAddressOfATargetThatLeftOnlyWithinTheMatchLimit) {
  // Distances north of where the departed target should be, in nautical miles (one arcminute of
  // latitude is 1.0007 nm on the sphere of distance_nm), and heights above it in feet, which
  // count 1,000 ft to the nautical mile.
  struct Newcomer {
    double north_nm;
    double above_ft;
  };
  struct Case {
    const char* name;
    std::vector<Newcomer> newcomers;  // in slots 3, 4, ...
    std::optional<std::size_t> heir;  // the newcomer that keeps the departed target's address
  };
  const std::vector<Case> cases = {
      {"40 nm away", {{40.0, 0.0}}, std::nullopt},
      {"just beyond the limit", {{4.2, 0.0}}, std::nullopt},
      {"at its place but 5,000 ft above", {{0.0, 5000.0}}, std::nullopt},
      {"3 nm away", {{3.0, 0.0}}, 0},
      {"2 nm away and 1,500 ft above", {{2.0, 1500.0}}, 0},
      {"one 40 nm away, one 3 nm away", {{40.0, 0.0}, {3.0, 0.0}}, 1},
      {"two within the limit: the nearer", {{3.0, 0.0}, {0.5, 0.0}}, 1},
      {"two within the limit, the nearer in height", {{1.0, 2000.0}, {1.5, 0.0}}, 1},
  };
  for (const Case& c : cases) {
    // Target 0 stays; target 1, eastbound at 300 kt, leaves after 5 s.
    TrafficSlots slots;
    slots.positions[0] = TrafficSlotPosition{12.0, -68.0, 10000.0, 90.0};
    slots.positions[1] = TrafficSlotPosition{12.5, -68.0, 20000.0, 90.0};
    slots.velocities[0] = TrafficSlotVelocity{0.0, 0.0};
    slots.velocities[1] = TrafficSlotVelocity{0.0, 300.0};
    slots.positions_received = 1;
    TrafficPicture picture(FIRST, OWNSHIP);
    picture.update(slots, 0.0);
    ASSERT_EQ(picture.targets().size(), 2u) << c.name;
    const std::uint32_t staying = picture.targets()[0].address;
    const std::uint32_t departed = picture.targets()[1].address;
    const TrafficPosition expected = traffic_position_at(picture.targets()[1], 5.0);

    slots.positions[1].reset();
    slots.velocities[1].reset();
    for (std::size_t i = 0; i < c.newcomers.size(); ++i) {
      slots.positions[3 + i] =
          TrafficSlotPosition{expected.latitude_deg + c.newcomers[i].north_nm / 60.0, expected.longitude_deg,
                              expected.altitude_ft + c.newcomers[i].above_ft, 270.0};
    }
    ++slots.positions_received;
    picture.update(slots, 5.0);

    ASSERT_EQ(picture.targets().size(), 1 + c.newcomers.size()) << c.name;
    EXPECT_EQ(picture.targets()[0].address, staying) << c.name;
    std::set<std::uint32_t> addresses = {staying};
    for (std::size_t i = 0; i < c.newcomers.size(); ++i) {
      const std::uint32_t address = picture.targets()[1 + i].address;
      addresses.insert(address);
      EXPECT_EQ(address == departed, c.heir == i) << c.name << ": newcomer " << i;
      EXPECT_NE(address, OWNSHIP) << c.name;
    }
    EXPECT_EQ(addresses.size(), 1 + c.newcomers.size()) << c.name << ": addresses are distinct";
  }
}

TEST(TrafficPicture, AddressesSkipTheOwnshipAndWrapWithin24Bits) {
  TrafficSlots slots = example_slots();
  TrafficPicture picture(0xFFFFFE, 0xFFFFFF);
  picture.update(slots, 0.0);
  std::vector<std::uint32_t> addresses;
  for (const TrafficTarget& target : picture.targets()) addresses.push_back(target.address);
  EXPECT_EQ(addresses, (std::vector<std::uint32_t>{0xFFFFFE, 1, 2, 3, 4, 5, 6}));
}

TEST(TrafficPicture, NewVelocitiesApplyToTheTargetOfTheirSlot) {
  TrafficPicture picture(FIRST, OWNSHIP);
  TrafficSlots slots = example_slots();
  slots.velocities = {};
  picture.update(slots, 0.0);
  EXPECT_EQ(picture.targets()[6].ground_speed_kt, 0.0);
  slots.velocities = example_slots().velocities;
  ++slots.velocities_received;
  picture.update(slots, 0.5);
  EXPECT_EQ(picture.targets()[6].ground_speed_kt, 455.0);
  EXPECT_EQ(picture.targets()[6].vertical_speed_fpm, 1200.0);
  EXPECT_EQ(picture.targets()[6].point_time_s, 0.0);
}

}  // namespace
}  // namespace corvanel

#include <gtest/gtest.h>

#include <string>

#include "common/settings.h"
#include "efb/announcement.h"
#include "efb/discovered_targets.h"

namespace corvanel {
namespace {

TEST(Announcement, AcceptsOnlyTheAnnouncedShape) {
  struct Case { std::string text; std::optional<int> port; };
  const Case cases[] = {
      {R"({"App":"ForeFlight","GDL90":{"port":4000}})", 4000},
      {R"( {"GDL90":{"port":4001},"App":"ForeFlight","Extra":[1,2,{"a":null}]} )", 4001},
      {R"({"GDL90":{"port":1}})", 1},
      {R"({"App":"ForeFlight","GDL90":{"port":65535}})", 65535},
      {R"({"App":"ForeFlight","GDL90":{"port":65536}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":0}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":-4000}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":4000.5}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":"4000"}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":18446744073709551615}})", std::nullopt},
      {R"({"App":7,"GDL90":{"port":4000}})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":4000})", std::nullopt},
      {R"({"App":"ForeFlight"})", std::nullopt},
      {R"([{"GDL90":{"port":4000}}])", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":4000})", std::nullopt},
      {R"({"App":"ForeFlight","GDL90":{"port":4000}} trailing)", std::nullopt},
      {"{\"App\":\"\xff\",\"GDL90\":{\"port\":4000}}", std::nullopt},
      {"", std::nullopt},
      {std::string("{\"GDL90\":{\"port\":4000}}\0", 24), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(announced_gdl90_port(c.text), c.port) << c.text;
}

TEST(Announcement, RefusesTextBeyondTheLimitAndDeepNesting) {
  const std::string small = R"({"GDL90":{"port":4000},"pad":")";
  std::string fits = small + std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES - small.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), EFB_ANNOUNCEMENT_LIMIT_BYTES);
  EXPECT_EQ(announced_gdl90_port(fits), 4000);
  fits.insert(fits.size() - 2, "x");
  EXPECT_EQ(announced_gdl90_port(fits), std::nullopt);
  const std::string deep = std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES / 2, '[') +
                           std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES / 2, ']');
  EXPECT_EQ(announced_gdl90_port(deep), std::nullopt);
}

TEST(DiscoveredTargets, AddsRefreshesMovesCapsAndExpires) {
  DiscoveredTargets targets(2);
  using Heard = DiscoveredTargets::Heard;
  EXPECT_EQ(targets.heard("10.0.0.5", 4000, 0.0), Heard::added);
  EXPECT_EQ(targets.heard("10.0.0.6", 4000, 1.0), Heard::added);
  EXPECT_EQ(targets.heard("10.0.0.7", 4000, 2.0), Heard::refused);
  EXPECT_EQ(targets.heard("10.0.0.5", 4000, 10.0), Heard::refreshed);
  EXPECT_EQ(targets.heard("10.0.0.5", 4002, 20.0), Heard::moved);
  ASSERT_EQ(targets.targets().size(), 2u);
  EXPECT_EQ(targets.targets()[0].port, 4002);
  EXPECT_TRUE(targets.expire(31.0, 30.0).empty());  // exactly 30 s silent stays
  const auto lost = targets.expire(31.5, 30.0);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].host, "10.0.0.6");
  EXPECT_EQ(targets.heard("10.0.0.7", 4000, 32.0), Heard::added);
  EXPECT_EQ(targets.expire(100.0, 30.0).size(), 2u);
  EXPECT_TRUE(targets.targets().empty());
}

}  // namespace
}  // namespace corvanel

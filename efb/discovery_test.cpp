#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/settings.h"
#include "efb/announcement.h"
#include "efb/discovered_targets.h"

namespace corvanel {
namespace {

TEST(Announcement, AcceptsOnlyTheAnnouncedShape) {
  struct Case { std::string text; std::optional<Announcement> announced; };
  const std::string long_name(40, 'n');
  const Case cases[] = {
      {R"({"App":"ForeFlight","GDL90":{"port":4000}})", Announcement{4000, "ForeFlight"}},
      {R"({"App":"Enroute Flight Navigation","GDL90":{"port":4000}})", Announcement{4000, "Enroute Flight Navigation"}},
      {R"( {"GDL90":{"port":4001},"App":"ForeFlight","Extra":[1,2,{"a":null}]} )", Announcement{4001, "ForeFlight"}},
      // Without a name: still served, by its address alone.
      {R"({"GDL90":{"port":1}})", Announcement{1, ""}},
      {R"({"App":"ForeFlight","GDL90":{"port":65535}})", Announcement{65535, "ForeFlight"}},
      // A name is kept to its first 32 characters (not bytes), escapes decoded.
      {R"({"App":")" + long_name + R"(","GDL90":{"port":4000}})", Announcement{4000, std::string(32, 'n')}},
      {R"({"App":"é)" + long_name + R"(","GDL90":{"port":4000}})",
       Announcement{4000, "\xc3\xa9" + std::string(31, 'n')}},
      {R"({"App":"a\nb","GDL90":{"port":4000}})", Announcement{4000, "a\nb"}},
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
  for (const Case& c : cases) EXPECT_EQ(read_announcement(c.text), c.announced) << c.text;
}

TEST(Announcement, RefusesTextBeyondTheLimitAndDeepNesting) {
  const std::string small = R"({"GDL90":{"port":4000},"pad":")";
  std::string fits = small + std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES - small.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), EFB_ANNOUNCEMENT_LIMIT_BYTES);
  EXPECT_EQ(read_announcement(fits), (Announcement{4000, ""}));
  fits.insert(fits.size() - 2, "x");
  EXPECT_EQ(read_announcement(fits), std::nullopt);
  const std::string deep = std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES / 2, '[') +
                           std::string(EFB_ANNOUNCEMENT_LIMIT_BYTES / 2, ']');
  EXPECT_EQ(read_announcement(deep), std::nullopt);
}

TEST(DiscoveredTargets, AddsRefreshesMovesCapsAndExpires) {
  DiscoveredTargets targets(2);
  using Heard = DiscoveredTargets::Heard;
  EXPECT_EQ(targets.heard("10.0.0.5", 4000, "ForeFlight", 0.0), Heard::added);
  EXPECT_EQ(targets.heard("10.0.0.6", 4000, "", 1.0), Heard::added);
  EXPECT_EQ(targets.heard("10.0.0.7", 4000, "ForeFlight", 2.0), Heard::refused);
  EXPECT_EQ(targets.heard("10.0.0.5", 4000, "ForeFlight", 10.0), Heard::refreshed);
  EXPECT_EQ(targets.heard("10.0.0.5", 4002, "Enroute Flight Navigation", 20.0), Heard::moved);
  ASSERT_EQ(targets.targets().size(), 2u);
  EXPECT_EQ(targets.targets()[0].port, 4002);
  EXPECT_EQ(targets.targets()[0].app, "Enroute Flight Navigation");  // the latest announcement's name
  EXPECT_EQ(targets.targets()[0].last_heard_at, 20.0);
  EXPECT_EQ(targets.targets()[1].app, "");
  EXPECT_TRUE(targets.expire(31.0, 30.0).empty());  // exactly 30 s silent stays
  const auto lost = targets.expire(31.5, 30.0);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].host, "10.0.0.6");
  EXPECT_EQ(targets.heard("10.0.0.7", 4000, "", 32.0), Heard::added);
  EXPECT_EQ(targets.expire(100.0, 30.0).size(), 2u);
  EXPECT_TRUE(targets.targets().empty());
}

}  // namespace
}  // namespace corvanel

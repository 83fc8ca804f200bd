#include "observe/notification_text.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

// A payload as the bridge writes it, trimmed to the members around the ones shown.
const std::string PAYLOAD =
    R"({"platform":{"zedodor":{"version":"1.1.34.2212"}},"aircraft":{"squawk":457,)"
    R"("altitude":{"true":36998.6,"indicated":36000.0,"pressure":36010.0,"agl":35000.0},)"
    R"("position":{"latitude":52.3125,"longitude":-20.0475},)"
    R"("speed":{"gs":452.5,"ias":285.0,"tas":471.2},)"
    R"("status":{"bank":-2.0,"magnetic_heading":291.3,"true_heading":284.1,"true_track":285.0}},)"
    R"("system":{"time":43200}})";

const LocalTimeOfDay ARRIVAL{9, 5, 7, 42};

TEST(NotificationText, SummarisesThePayloadWithTheArrivalTime) {
  EXPECT_EQ(notification_line(ObserveOptions{}, ARRIVAL, PAYLOAD),
            "09:05:07.042  LAT 52.3125  LON -20.0475  ALT 36998.6 ft  GS 452.5 kt  TRK 285.0  HDG 284.1\n");
}

TEST(NotificationText, JsonModeWritesThePayloadExactlyAsReceived) {
  const ObserveOptions json = [] {
    ObserveOptions options;
    options.json = true;
    return options;
  }();
  EXPECT_EQ(notification_line(json, ARRIVAL, PAYLOAD), PAYLOAD + "\n");
  EXPECT_EQ(notification_line(json, ARRIVAL, std::string("not json \xff")), "not json \xff\n");
  EXPECT_EQ(notification_line(json, ARRIVAL, std::nullopt), "null\n");
}

TEST(NotificationText, ShowsWhatIsMissingOrUnreadable) {
  const ObserveOptions summary;
  EXPECT_EQ(notification_line(summary, ARRIVAL, R"({"aircraft":{"position":{"latitude":1.5},"speed":{"gs":"fast"}}})"),
            "09:05:07.042  LAT 1.5  LON -  ALT - ft  GS - kt  TRK -  HDG -\n");
  EXPECT_EQ(notification_line(summary, ARRIVAL, std::nullopt), "09:05:07.042  notification without a payload text\n");
  EXPECT_EQ(notification_line(summary, ARRIVAL, "[1,2]"),
            "09:05:07.042  payload is not a JSON object (5 bytes): [1,2]\n");
  const std::string long_text(100, 'x');
  EXPECT_EQ(notification_line(summary, ARRIVAL, long_text),
            "09:05:07.042  payload is not a JSON object (100 bytes): " + std::string(60, 'x') + "...\n");
  EXPECT_EQ(notification_line(summary, ARRIVAL, "{\"a\":\n1}\x01"),
            "09:05:07.042  payload is not a JSON object (9 bytes): {\"a\":?1}?\n");
}

TEST(NotificationText, ReadsOnlyWellFormedObjects) {
  const std::vector<std::string> refused = {
      "",          "{",          "{}}",       R"({"a":1,})",     R"({"a":01x})", R"({"a":-})",
      R"({"a":1.})", R"({"a":tru})", R"({"a":"x)", R"({"a":[1,2})", "{\"a\":\"\x01\"}", "null",
      std::string(200, '[') + std::string(200, ']'),
      "{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}",
  };
  for (const std::string& text : refused) EXPECT_FALSE(read_payload_figures(text)) << text;
  const std::optional<PayloadFigures> figures = read_payload_figures(
      R"( { "aircraft" : { "position" : { "latitude" : -1e-05 , "longitude" : 2E+3 },)"
      R"( "status": {"true_track": [ {"x": 5} ], "true_heading": "\"}" } } } )");
  ASSERT_TRUE(figures);
  EXPECT_EQ(figures->latitude_deg, "-1e-05");
  EXPECT_EQ(figures->longitude_deg, "2E+3");
  EXPECT_EQ(figures->true_track_deg, std::nullopt);
  EXPECT_EQ(figures->true_heading_deg, std::nullopt);
}

TEST(ObserveProgress, StopsAfterTheCountOrAfterTheQuietTimeSinceTheLastArrival) {
  ObserveOptions counting;
  counting.count = 2;
  ObserveProgress counted(counting, 100.0);
  EXPECT_EQ(counted.verdict(1e9), ObserveProgress::Verdict::keep_going);
  EXPECT_EQ(counted.wait_limit_s(100.0, 0.1), 0.1);
  counted.arrived(101.0);
  EXPECT_EQ(counted.verdict(101.0), ObserveProgress::Verdict::keep_going);
  counted.arrived(102.0);
  EXPECT_EQ(counted.verdict(102.0), ObserveProgress::Verdict::count_reached);

  ObserveOptions limited;
  limited.timeout_s = 3.0;
  ObserveProgress quiet(limited, 100.0);
  EXPECT_EQ(quiet.verdict(102.9), ObserveProgress::Verdict::keep_going);
  EXPECT_NEAR(quiet.wait_limit_s(102.95, 0.1), 0.05, 1e-9);
  EXPECT_EQ(quiet.verdict(103.0), ObserveProgress::Verdict::timed_out);
  quiet.arrived(102.0);
  EXPECT_EQ(quiet.verdict(104.9), ObserveProgress::Verdict::keep_going);
  EXPECT_EQ(quiet.verdict(105.0), ObserveProgress::Verdict::timed_out);
  EXPECT_EQ(quiet.wait_limit_s(106.0, 0.1), 0.0);
  EXPECT_EQ(quiet.received(), 1);
}

}  // namespace
}  // namespace corvanel

#include "console/event_log_text.h"

#include <gtest/gtest.h>

namespace corvanel {
namespace {

TEST(EventLogText, Iso8601UtcAcrossDaysLeapYearsAndTheEpoch) {
  struct Case { std::int64_t seconds; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1797368589, "2026-12-15T21:03:09Z"},
      {951782400, "2000-02-29T00:00:00Z"},       // a leap day of a century divisible by 400
      {951782400 - 1, "2000-02-28T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},      // 2100 is no leap year: 28 February, then March
      {4107542400 - 1, "2100-02-28T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(iso8601_utc_text(c.seconds), c.text) << c.seconds;
}

TEST(EventLogText, LinesAndEventTexts) {
  EXPECT_EQ(event_line(1797368589, "Stopped."), "2026-12-15T21:03:09Z Stopped.\n");
  EXPECT_EQ(channel_ready_event(), "Corvanel macOS v1.0: Notification channel ready");
  EXPECT_EQ(still_waiting_event("::1", 10747), "Still waiting for ::1:10747");
  EXPECT_EQ(reconnecting_event("psx.local", 1), "Reconnecting: connection to psx.local:1 lost");
}

TEST(EventLogText, SummaryCountsWithSingularForOne) {
  EXPECT_EQ(summary_event({1200, 36015, 2}),
            "Summary: 1200 posts, 36015 lines received, 2 reconnections since start");
  EXPECT_EQ(summary_event({1, 1, 1}),
            "Summary: 1 post, 1 line received, 1 reconnection since start");
  EXPECT_EQ(summary_event({0, 0, 0}),
            "Summary: 0 posts, 0 lines received, 0 reconnections since start");
}

}  // namespace
}  // namespace corvanel

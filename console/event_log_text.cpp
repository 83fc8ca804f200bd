#include "console/event_log_text.h"

#include <cstdio>

#include "app/settings.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

constexpr std::int64_t SECONDS_PER_DAY = 86400;

struct CivilDate {
  std::int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The proleptic Gregorian date `days` after 1970-01-01 (negative before it), by counting whole
// 400-year eras of 146097 days from 0000-03-01.
CivilDate civil_date_from_days(std::int64_t days) {
  const std::int64_t shifted = days + 719468;  // days since 0000-03-01
  const std::int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const std::int64_t day_of_era = shifted - era * 146097;  // 0..146096
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_from_march = (5 * day_of_year + 2) / 153;  // 0 = March
  const int day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  const int month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  return {year_of_era + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace

std::string iso8601_utc_text(std::int64_t utc_epoch_seconds) {
  std::int64_t days = utc_epoch_seconds / SECONDS_PER_DAY;
  std::int64_t of_day = utc_epoch_seconds % SECONDS_PER_DAY;
  if (of_day < 0) {
    of_day += SECONDS_PER_DAY;
    --days;
  }
  const CivilDate date = civil_date_from_days(days);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<int>(of_day / 3600), static_cast<int>(of_day / 60 % 60),
                static_cast<int>(of_day % 60));
  return text;
}

std::string event_line(std::int64_t utc_epoch_seconds, std::string_view text) {
  return iso8601_utc_text(utc_epoch_seconds) + " " + std::string(text) + "\n";
}

std::string channel_ready_event() {
  return "Corvanel macOS v" + std::string(VERSION) + ": " + std::string(NOTIFICATION_CHANNEL_READY);
}

std::string still_waiting_event(std::string_view host, int port) {
  return "Still waiting for " + endpoint_text(host, port);
}

std::string reconnecting_event(std::string_view host, int port) {
  return std::string(RECONNECTING) + ": connection to " + endpoint_text(host, port) + " lost";
}

std::string summary_event(const BridgeCounts& counts) {
  return "Summary: " + counted(counts.posts, "post", "posts") + ", " +
         counted(counts.lines_received, "line received", "lines received") + ", " +
         counted(counts.reconnections, "reconnection", "reconnections") + " since start";
}

}  // namespace corvanel

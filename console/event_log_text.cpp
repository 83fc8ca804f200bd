#include "console/event_log_text.h"

#include <chrono>
#include <cstdio>

#include "common/printable_text.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural) {
  return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

}  // namespace

std::string iso8601_utc_text(std::int64_t utc_epoch_seconds) {
  using namespace std::chrono;
  const sys_seconds time{seconds{utc_epoch_seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss time_of_day{time - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time_of_day.hours().count()),
                static_cast<int>(time_of_day.minutes().count()),
                static_cast<int>(time_of_day.seconds().count()));
  return text;
}

std::string event_line(std::int64_t utc_epoch_seconds, std::string_view text) {
  return iso8601_utc_text(utc_epoch_seconds) + " " + std::string(text) + "\n";
}

std::string channel_ready_event() {
  return program_title() + ": " + std::string(NOTIFICATION_CHANNEL_READY);
}

std::string still_waiting_event(std::string_view host, int port) {
  return "Still waiting for " + endpoint_text(host, port);
}

std::string reconnecting_event(std::string_view host, int port) {
  return std::string(RECONNECTING) + ": connection to " + endpoint_text(host, port) + " lost";
}

std::string lost_reason_text(ConnectionLoss why) {
  switch (why) {
    case ConnectionLoss::closed_by_psx:
      return " (closed by PSX)";
    case ConnectionLoss::reset:
      return " (connection reset)";
    case ConnectionLoss::stopped_answering:
      return " (PSX stopped answering)";
    case ConnectionLoss::failed:
      break;
  }
  return "";
}

std::string summary_event(const BridgeCounts& counts) {
  return "Summary: " + counted(counts.posts, "post", "posts") + ", " +
         counted(counts.lines_received, "line received", "lines received") + ", " +
         counted(counts.reconnections, "reconnection", "reconnections") + " since start";
}

}  // namespace corvanel

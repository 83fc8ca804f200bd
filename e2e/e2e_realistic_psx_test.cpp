// The bridge against psx-sim speaking like a PSX main server (welcome, lexicon, start-up values,
// CR LF, hundreds of other lines a second), through situation loads, a pause, PSX shutting down
// and PSX started again on the same port.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/monotonic_seconds.h"
#include "e2e/psx_sim_run.h"
#include "flight/geodesy.h"

namespace corvanel::e2e {
namespace {

constexpr double START_TIMEOUT_S = 20.0;
constexpr double POLL_S = 0.01;
constexpr double NEAR_NM = 30.0;
// The bridge posts at most every 0.5 s on its monotonic clock; the log's clock is read a little
// later than the bridge's, so a small tolerance.
constexpr double MIN_POST_SPACING_S = 0.49;
// psx-sim's default scenario starts here.
constexpr double DEFAULT_START_LATITUDE_DEG = 52.30;
constexpr double DEFAULT_START_LONGITUDE_DEG = 4.76;

// A status line of psx-sim and when the test first saw it.
struct SeenEvent {
  double seen_at_s;
  std::string line;
};

// Collects psx-sim's status lines as they come, with the moment each was first seen.
class EventWatch {
 public:
  void update(const std::string& status_text) {
    std::istringstream lines(status_text);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
      if (index++ < events_.size() || lines.eof()) continue;  // seen already, or not yet ended
      events_.push_back(SeenEvent{monotonic_seconds(), line});
    }
  }
  std::vector<SeenEvent> starting_with(const std::string& prefix) const {
    std::vector<SeenEvent> found;
    for (const SeenEvent& event : events_) {
      if (event.line.starts_with(prefix)) found.push_back(event);
    }
    return found;
  }

 private:
  std::vector<SeenEvent> events_;
};

bool near(const Json& payload, double latitude_deg, double longitude_deg) {
  const Json& position = payload.at("aircraft").at("position");
  return distance_nm(position.at("latitude").get<double>(), position.at("longitude").get<double>(), latitude_deg, longitude_deg) <
         NEAR_NM;
}

TEST(E2eRealisticPsx, FollowsReloadsAndAPauseAndReconnectsAfterPsxShutsDownAndReturns) {
  std::optional<PsxSimRun> first(std::in_place,
                                 std::vector<std::string>{"--reload-every", "4", "--pause-every", "6", "--pause",
                                                          "1.5", "--shutdown-after", "10"},
                                 0, START_TIMEOUT_S);
  const int port = first->port();
  ASSERT_GT(port, 0) << first->status_text();
  BridgeRun bridge(port);

  // Until the first psx-sim has shut down: note when each status line shows.
  EventWatch watch;
  std::optional<ExitStatus> first_status;
  const double first_deadline = monotonic_seconds() + 10.0 + START_TIMEOUT_S;
  while (!first_status && monotonic_seconds() < first_deadline) {
    watch.update(first->status_text());
    first_status = first->process().wait_for_exit(POLL_S);
  }
  watch.update(first->status_text());
  ASSERT_TRUE(first_status && first_status->exited && first_status->code == 0) << first->status_text();
  const std::string first_status_text = first->status_text();
  first.reset();

  // PSX back on the same port: the bridge finds it again.
  const double restarted_at = monotonic_seconds();
  PsxSimRun second({}, port, START_TIMEOUT_S);
  ASSERT_EQ(second.port(), port) << second.status_text();
  const auto posts_since_restart = [&] {
    std::size_t count = 0;
    for (const LoggedPost& post : bridge.posts()) count += post.t > restarted_at ? 1 : 0;
    return count;
  };
  const double second_deadline = monotonic_seconds() + START_TIMEOUT_S;
  while (posts_since_restart() < 3 && monotonic_seconds() < second_deadline) usleep(100000);

  bridge.process().interrupt();
  const std::optional<ExitStatus> bridge_status = bridge.process().wait_for_exit(5.0);
  ASSERT_TRUE(bridge_status && bridge_status->exited) << bridge.process().output();
  EXPECT_EQ(bridge_status->code, 0) << bridge.process().error_output();
  EXPECT_NE(bridge.process().output().find("Reconnecting"), std::string::npos);

  const std::vector<LoggedPost> posts = bridge.posts();
  ASSERT_GE(posts.size(), 10u);
  for (std::size_t i = 1; i < posts.size(); ++i) {
    EXPECT_GE(posts[i].t - posts[i - 1].t, MIN_POST_SPACING_S) << "posts " << i - 1 << " and " << i;
  }
  EXPECT_TRUE(near(posts.front().payload, DEFAULT_START_LATITUDE_DEG, DEFAULT_START_LONGITUDE_DEG));

  // Every situation load: the new airport is posted within a second of psx-sim saying so.
  const std::vector<SeenEvent> loads = watch.starting_with("situation loaded: ");
  ASSERT_EQ(loads.size(), 2u) << first_status_text;
  for (const SeenEvent& load : loads) {
    std::istringstream fields(load.line.substr(std::string("situation loaded: ").size()));
    std::string airport;
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    fields >> airport >> latitude_deg >> longitude_deg;
    std::optional<double> first_post_there;
    for (const LoggedPost& post : posts) {
      if (near(post.payload, latitude_deg, longitude_deg)) {
        first_post_there = post.t;
        break;
      }
    }
    ASSERT_TRUE(first_post_there.has_value()) << airport;
    EXPECT_LE(*first_post_there - load.seen_at_s, 1.0) << airport;
  }

  // Paused, PSX keeps the connection and the bridge keeps posting.
  const std::vector<SeenEvent> paused = watch.starting_with("paused");
  const std::vector<SeenEvent> resumed = watch.starting_with("resumed");
  ASSERT_EQ(paused.size(), 1u);
  ASSERT_EQ(resumed.size(), 1u);
  std::size_t posts_while_paused = 0;
  for (const LoggedPost& post : posts) {
    posts_while_paused += post.t > paused[0].seen_at_s && post.t < resumed[0].seen_at_s ? 1 : 0;
  }
  EXPECT_GE(posts_while_paused, 1u);

  // After PSX came back, the bridge posts the fresh session's aircraft.
  std::vector<const LoggedPost*> after_restart;
  for (const LoggedPost& post : posts) {
    if (post.t > restarted_at) after_restart.push_back(&post);
  }
  ASSERT_GE(after_restart.size(), 3u);
  EXPECT_TRUE(near(after_restart.front()->payload, DEFAULT_START_LATITUDE_DEG, DEFAULT_START_LONGITUDE_DEG));
  EXPECT_NE(first_status_text.find("exit sent to every client"), std::string::npos);
}

}  // namespace
}  // namespace corvanel::e2e

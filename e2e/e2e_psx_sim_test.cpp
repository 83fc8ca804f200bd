// The bridge against psx-sim's realistic stream, with the faults a network and a simulator bring:
// lines split across writes, CR LF endings, "#" placeholders and garbage lines, and connections
// dropped every few seconds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/json.h"
#include "e2e/pty_process.h"
#include "e2e/standin_log.h"
#include "flight/geodesy.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 20.0;

// psx-sim with the given options on a free loopback port; its output goes to a pipe.
struct Simulator {
  PtyProcess process;
  int port = 0;

  explicit Simulator(std::vector<std::string> options)
      : process(ProcessOptions{.program = CORVANEL_PSX_SIM_EXECUTABLE,
                               .arguments = [&] {
                                 options.insert(options.begin(), {"--port", "0"});
                                 return options;
                               }(),
                               .environment = {},
                               .terminal_columns = 120,
                               .terminal_rows = 40,
                               .output_on_terminal = false}) {
    const std::string prefix = "psx-sim listening on ";
    process.wait_for_output(
        [&](const std::string& out) { return out.find('\n', out.find(prefix)) != std::string::npos; },
        WAIT_S);
    const std::string out = process.output();
    const std::size_t line_end = out.find('\n', out.find(prefix));
    port = std::stoi(out.substr(out.rfind(':', line_end) + 1));
  }
};

struct Post {
  double t;
  Json payload;
};

std::vector<Post> parsed_posts(const StandinLog& log) {
  std::vector<Post> posts;
  for (const Json& record : log.posts()) {
    posts.push_back({record.at("t").get<double>(),
                     parse_json(record.at("user_info").at("plugin.postback").get<std::string>())});
  }
  return posts;
}

TEST(E2ePsxSim, FollowsARealisticStreamThroughFaultsAndDroppedConnections) {
  Simulator simulator({"--rate", "20", "--split-lines", "--crlf", "--noise", "--drop-after", "4"});
  ASSERT_GT(simulator.port, 0) << simulator.process.output();

  char log_path[] = "/tmp/corvanel-e2e-psx-sim-XXXXXX";
  const int log_fd = mkstemp(log_path);
  ASSERT_GE(log_fd, 0);
  close(log_fd);
  PtyProcess bridge(ProcessOptions{
      .program = CORVANEL_STANDIN_EXECUTABLE,
      .arguments = {"-port", std::to_string(simulator.port)},
      .environment = {{"COLUMNS", "80"}, {"TERM", "xterm"}, {"CF_STANDIN_LOG", log_path}},
      .terminal_columns = 120,
      .terminal_rows = 40,
      .output_on_terminal = true,
  });

  // The first connection is dropped after 4 s; wait for posts on the next one.
  const auto posts_after_reconnection = [&] {
    const std::vector<Post> posts = parsed_posts(StandinLog::read(log_path));
    for (std::size_t i = 1; i < posts.size(); ++i) {
      if (posts[i].t - posts[i - 1].t > 1.9 && posts.size() - i >= 3) return true;
    }
    return false;
  };
  const double deadline = WAIT_S;
  bool reconnected = false;
  for (double waited = 0.0; waited < deadline && !reconnected; waited += 0.1) {
    usleep(100000);
    reconnected = posts_after_reconnection();
  }
  const auto stopped_at = bridge.interrupt();
  const auto status = bridge.wait_for_exit(5.0);
  ASSERT_TRUE(status && status->exited) << "still running " << stopped_at;
  EXPECT_EQ(status->code, 0) << bridge.error_output();
  EXPECT_TRUE(reconnected) << bridge.output();
  EXPECT_NE(bridge.output().find("Reconnecting"), std::string::npos);
  EXPECT_NE(bridge.output().find("\nStopped.\n"), std::string::npos);

  // Every payload is strict JSON (no NaN or Infinity slipped in from a garbage line), and within
  // a connection the positions move at the ground speed PSX reports.
  const std::vector<Post> posts = parsed_posts(StandinLog::read(log_path));
  std::remove(log_path);
  ASSERT_GE(posts.size(), 8u);
  double moved_nm = 0.0;
  double reported_nm = 0.0;
  for (std::size_t i = 1; i < posts.size(); ++i) {
    const double dt = posts[i].t - posts[i - 1].t;
    EXPECT_GE(dt, 0.5 - 0.05);  // log time stamps; the exact gate is pinned by the bridge's test
    if (dt > 1.5) continue;  // a dropped connection lies between these two
    const Json& before = posts[i - 1].payload.at("aircraft");
    const Json& after = posts[i].payload.at("aircraft");
    moved_nm += distance_nm(before.at("position").at("latitude").get<double>(),
                            before.at("position").at("longitude").get<double>(),
                            after.at("position").at("latitude").get<double>(),
                            after.at("position").at("longitude").get<double>());
    reported_nm += after.at("speed").at("gs").get<double>() * dt / 3600.0;
  }
  ASSERT_GT(reported_nm, 0.0);
  EXPECT_NEAR(moved_nm / reported_nm, 1.0, 0.1) << moved_nm << " NM moved, " << reported_nm
                                                 << " NM at the reported ground speed";
}

}  // namespace
}  // namespace corvanel::e2e

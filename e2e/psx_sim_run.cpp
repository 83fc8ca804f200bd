#include "e2e/psx_sim_run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "e2e/standin_log.h"
#include "e2e/standin_session.h"

namespace corvanel::e2e {

namespace {

constexpr const char* LISTENING = "psx-sim listening on ";

}  // namespace

PsxSimRun::PsxSimRun(const std::vector<std::string>& options, int port, double timeout_s) {
  std::vector<std::string> arguments = {"--host", "127.0.0.1", "--port", std::to_string(port)};
  arguments.insert(arguments.end(), options.begin(), options.end());
  process_ = std::make_unique<PtyProcess>(ProcessOptions{.program = CORVANEL_PSX_SIM_EXECUTABLE,
                                                         .arguments = arguments,
                                                         .environment = {},
                                                         .terminal_columns = 120,
                                                         .terminal_rows = 40,
                                                         .output_on_terminal = false});
  const auto said_port = [](const std::string& out) {
    const std::size_t start = out.find(LISTENING);
    return start != std::string::npos && out.find('\n', start) != std::string::npos;
  };
  if (!process_->wait_for_output(said_port, timeout_s)) return;
  const std::string out = process_->output();
  const std::size_t line_end = out.find('\n', out.find(LISTENING));
  port_ = std::atoi(out.substr(out.rfind(':', line_end) + 1, line_end).c_str());
}

BridgeRun::BridgeRun(int port) {
  char path[] = "/tmp/corvanel-e2e-bridge-XXXXXX";
  const int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  log_path_ = path;
  process_ = std::make_unique<PtyProcess>(ProcessOptions{
      .program = STANDIN_EXECUTABLE,
      .arguments = {"-port", std::to_string(port)},
      .environment = {{"COLUMNS", "80"}, {"TERM", "xterm"}, {"CF_STANDIN_LOG", log_path_}},
      .terminal_columns = 120,
      .terminal_rows = 40,
      .output_on_terminal = true,
  });
}

BridgeRun::~BridgeRun() {
  process_.reset();
  std::remove(log_path_.c_str());
}

std::vector<LoggedPost> BridgeRun::posts() const {
  std::vector<LoggedPost> posts;
  for (const Json& record : StandinLog::read(log_path_).posts()) {
    std::string text = record.at("user_info").at("plugin.postback").get<std::string>();
    Json payload = parse_json(text);
    posts.push_back(LoggedPost{record.at("t").get<double>(), std::move(text), std::move(payload)});
  }
  return posts;
}

}  // namespace corvanel::e2e

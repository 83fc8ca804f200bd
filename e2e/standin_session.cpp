#include "e2e/standin_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/monotonic_seconds.h"
#include "e2e/psx_script.h"

namespace corvanel::e2e {
namespace {

constexpr double POLL_SECONDS = 0.01;

std::string fresh_log_path() {
  static std::atomic<int> sequence{0};
  return testing::TempDir() + "corvanel_e2e_" + std::to_string(getpid()) + "_" +
         std::to_string(sequence++) + ".log";
}

}  // namespace

StandinSession::StandinSession(const SessionOptions& options)
    : log_path_(fresh_log_path()), server_(options.family) {
  std::remove(log_path_.c_str());
  ProcessOptions process;
  process.program = STANDIN_EXECUTABLE;
  process.arguments = {"-port", std::to_string(options.port.value_or(server_.port()))};
  process.environment = {{"TERM", "xterm"}, {"CF_STANDIN_LOG", log_path_}};
  process.terminal_columns = options.terminal_columns;
  process.output_on_terminal = options.output_on_terminal;
  process.hang_up_ignored = options.hang_up_ignored;
  if (options.host) process.arguments.insert(process.arguments.begin(), {"-ip", *options.host});
  if (options.columns) process.environment.emplace_back("COLUMNS", *options.columns);
  if (!options.fail.empty()) process.environment.emplace_back("CF_STANDIN_FAIL", options.fail);
  process.arguments.insert(process.arguments.end(), options.extra_arguments.begin(),
                           options.extra_arguments.end());
  process_ = std::make_unique<PtyProcess>(process);
}

StandinSession::~StandinSession() {
  process_.reset();
  std::remove(log_path_.c_str());
}

bool StandinSession::wait_for_posts(std::size_t count, double timeout_s) const {
  const double deadline = monotonic_seconds() + timeout_s;
  for (;;) {
    if (log().posts().size() >= count) return true;
    if (monotonic_seconds() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::duration<double>(POLL_SECONDS));
  }
}

bool StandinSession::wait_for_screen(const std::function<bool(const TerminalScreen&)>& done,
                                     double timeout_s) const {
  return process_->wait_for_output(
      [&](const std::string& output) { return done(TerminalScreen(output)); }, timeout_s);
}

bool StandinSession::wait_for_registration(std::size_t index, double timeout_s) const {
  return server_.wait_for_received_bytes(index, REGISTRATION.size(), timeout_s);
}

StandinSession::Stopped StandinSession::signal_and_wait(int signal_number, double timeout_s) {
  Stopped stopped;
  const double signalled_at = process_->send_signal(signal_number);
  stopped.status = process_->wait_for_exit(timeout_s);
  if (stopped.status) stopped.latency_s = process_->exited_at_s() - signalled_at;
  return stopped;
}

}  // namespace corvanel::e2e

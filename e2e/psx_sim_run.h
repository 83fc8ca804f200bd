#pragma once

#include <memory>
#include <string>
#include <vector>

#include "e2e/json.h"
#include "e2e/pty_process.h"

namespace corvanel::e2e {

// psx-sim started by an end-to-end test, its standard output on a pipe and its status lines on
// standard error. Killed, if it still runs, when the object goes.
class PsxSimRun {
 public:
  // Starts psx-sim with `options` on `port` (0 picks a free one) of 127.0.0.1 and waits up to
  // `timeout_s` for the line that names the port it listens on.
  PsxSimRun(const std::vector<std::string>& options, int port, double timeout_s);

  // The port psx-sim listens on; 0 when it did not say within the timeout.
  int port() const { return port_; }

  PtyProcess& process() { return *process_; }

  // Its status lines (standard error) so far.
  std::string status_text() const { return process_->error_output(); }

 private:
  std::unique_ptr<PtyProcess> process_;
  int port_ = 0;
};

// One post the stand-in CoreFoundation logged: when (the log's monotonic "t"), its payload text
// and the payload parsed.
struct LoggedPost {
  double t;
  std::string text;
  Json payload;
};

// corvanel-standin run against 127.0.0.1:`port` in a pseudo-terminal of 80 columns, the stand-in's
// call log in a temporary file that goes with the object.
class BridgeRun {
 public:
  explicit BridgeRun(int port);
  ~BridgeRun();
  BridgeRun(const BridgeRun&) = delete;
  BridgeRun& operator=(const BridgeRun&) = delete;

  PtyProcess& process() { return *process_; }

  // The posts logged so far, in order.
  std::vector<LoggedPost> posts() const;

 private:
  std::string log_path_;
  std::unique_ptr<PtyProcess> process_;
};

}  // namespace corvanel::e2e

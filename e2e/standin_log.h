#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "e2e/json.h"

namespace corvanel::e2e {

// The call log that the stand-in CoreFoundation writes to the file named by CF_STANDIN_LOG: one
// JSON object per line, a "call" record for every call and an "exit" record at process exit.
class StandinLog {
 public:
  // Reads every complete line of the file at `path`; a missing file gives an empty log. A line
  // that is not a JSON object throws std::runtime_error naming the line.
  static StandinLog read(const std::string& path);

  // All records in the order written.
  const std::vector<Json>& records() const { return records_; }

  // The records of calls named `call` ("CFRelease", ...), in order.
  std::vector<Json> calls(std::string_view call) const;

  // The CFNotificationCenterPostNotification records, in order.
  std::vector<Json> posts() const { return calls("CFNotificationCenterPostNotification"); }

  // The payload texts of the posts: each post's user_info member "plugin.postback", or an empty
  // text where it is missing.
  std::vector<std::string> posted_payloads() const;

  // The "exit" record written at process exit; null while there is none.
  const Json* exit_record() const;

 private:
  std::vector<Json> records_;
};

}  // namespace corvanel::e2e

#include "e2e/standin_log.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvanel::e2e {

StandinLog StandinLog::read(const std::string& path) {
  StandinLog log;
  std::ifstream file(path, std::ios::binary);
  if (!file) return log;
  std::stringstream content;
  content << file.rdbuf();
  const std::string text = content.str();
  std::size_t start = 0;
  // Only lines ended by a line feed are complete; the writer may be in the middle of one.
  for (std::size_t end = text.find('\n'); end != std::string::npos;
       start = end + 1, end = text.find('\n', start)) {
    const std::string_view line(text.data() + start, end - start);
    if (line.empty()) continue;
    try {
      JsonValue record = parse_json(line);
      if (record.kind != JsonValue::Kind::object) throw std::runtime_error("not an object");
      log.records_.push_back(std::move(record));
    } catch (const std::runtime_error& failure) {
      throw std::runtime_error("stand-in log line \"" + std::string(line) +
                               "\": " + failure.what());
    }
  }
  return log;
}

std::vector<JsonValue> StandinLog::calls(std::string_view call) const {
  std::vector<JsonValue> found;
  for (const JsonValue& record : records_) {
    const JsonValue* name = record.find("call");
    if (name != nullptr && name->text == call) found.push_back(record);
  }
  return found;
}

std::vector<std::string> StandinLog::posted_payloads() const {
  std::vector<std::string> payloads;
  for (const JsonValue& post : posts()) {
    const JsonValue* user_info = post.find("user_info");
    const JsonValue* payload = user_info != nullptr ? user_info->find("plugin.postback") : nullptr;
    payloads.push_back(payload != nullptr ? payload->text : std::string());
  }
  return payloads;
}

const JsonValue* StandinLog::exit_record() const {
  for (const JsonValue& record : records_) {
    if (record.find("exit") != nullptr) return &record;
  }
  return nullptr;
}

}  // namespace corvanel::e2e

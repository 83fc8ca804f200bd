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
      Json record = parse_json(line);
      if (!record.is_object()) throw std::runtime_error("not an object");
      log.records_.push_back(std::move(record));
    } catch (const std::runtime_error& failure) {
      throw std::runtime_error("stand-in log line \"" + std::string(line) +
                               "\": " + failure.what());
    }
  }
  return log;
}

std::vector<Json> StandinLog::calls(std::string_view call) const {
  std::vector<Json> found;
  for (const Json& record : records_) {
    const auto name = record.find("call");
    if (name != record.end() && name->is_string() && name->get_ref<const std::string&>() == call) {
      found.push_back(record);
    }
  }
  return found;
}

std::vector<std::string> StandinLog::posted_payloads() const {
  std::vector<std::string> payloads;
  for (const Json& post : posts()) {
    const auto user_info = post.find("user_info");
    const bool has_payload = user_info != post.end() && user_info->is_object() &&
                             user_info->contains("plugin.postback") && user_info->at("plugin.postback").is_string();
    payloads.push_back(has_payload ? user_info->at("plugin.postback").get<std::string>() : std::string());
  }
  return payloads;
}

const Json* StandinLog::exit_record() const {
  for (const Json& record : records_) {
    if (record.contains("exit")) return &record;
  }
  return nullptr;
}

}  // namespace corvanel::e2e

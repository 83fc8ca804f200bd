#include "observe/notification_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

namespace corvanel {
namespace {

// A reader of one JSON text that keeps the text of every number and literal under its dotted
// path ("aircraft.speed.gs"). Strings are checked for form and skipped; array items are skipped
// along with their contents' paths. Depth is bounded so that no input can exhaust the stack.
class FigureReader {
 public:
  explicit FigureReader(std::string_view text) : text_(text) {}

  std::optional<std::map<std::string, std::string>> read_object() {
    skip_space();
    if (!peek('{') || !value("", 0)) return std::nullopt;
    skip_space();
    if (at_ != text_.size()) return std::nullopt;
    return std::move(found_);
  }

 private:
  static constexpr int MAX_DEPTH = 64;

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  void skip_space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  bool value(const std::string& path, int depth) {
    if (depth > MAX_DEPTH) return false;
    skip_space();
    if (peek('{')) return object(path, depth);
    if (peek('[')) return array(depth);
    if (peek('"')) return string(nullptr);
    const std::size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-.0123456789eEtrufalsn").find(text_[at_]) != std::string_view::npos) ++at_;
    const std::string_view word = text_.substr(start, at_ - start);
    if (word.empty()) return false;
    const bool literal = word == "true" || word == "false" || word == "null";
    if (!literal && !is_number(word)) return false;
    if (!literal) found_[path] = std::string(word);
    return true;
  }

  static bool is_number(std::string_view word) {
    std::size_t i = 0;
    const auto digits = [&] {
      const std::size_t from = i;
      while (i < word.size() && word[i] >= '0' && word[i] <= '9') ++i;
      return i > from;
    };
    if (i < word.size() && word[i] == '-') ++i;
    if (!digits()) return false;
    if (i < word.size() && word[i] == '.') {
      ++i;
      if (!digits()) return false;
    }
    if (i < word.size() && (word[i] == 'e' || word[i] == 'E')) {
      ++i;
      if (i < word.size() && (word[i] == '+' || word[i] == '-')) ++i;
      if (!digits()) return false;
    }
    return i == word.size();
  }

  // Reads a string; its raw text (escapes kept) goes to `raw` when given.
  bool string(std::string* raw) {
    ++at_;
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] != '"') {
      if (static_cast<unsigned char>(text_[at_]) < 0x20) return false;
      if (text_[at_] == '\\') ++at_;
      ++at_;
    }
    if (at_ >= text_.size()) return false;
    if (raw != nullptr) *raw = std::string(text_.substr(start, at_ - start));
    ++at_;
    return true;
  }

  bool object(const std::string& path, int depth) {
    ++at_;
    skip_space();
    if (peek('}')) return ++at_, true;
    while (true) {
      skip_space();
      std::string name;
      if (!peek('"') || !string(&name)) return false;
      skip_space();
      if (!peek(':')) return false;
      ++at_;
      if (!value(path.empty() ? name : path + "." + name, depth + 1)) return false;
      skip_space();
      if (peek('}')) return ++at_, true;
      if (!peek(',')) return false;
      ++at_;
    }
  }

  bool array(int depth) {
    ++at_;
    skip_space();
    if (peek(']')) return ++at_, true;
    while (true) {
      std::map<std::string, std::string> outside = found_;
      if (!value("[]", depth + 1)) return false;
      found_ = std::move(outside);
      skip_space();
      if (peek(']')) return ++at_, true;
      if (!peek(',')) return false;
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::map<std::string, std::string> found_;
};

std::optional<std::string> figure(const std::map<std::string, std::string>& found, const char* path) {
  const auto it = found.find(path);
  if (it == found.end()) return std::nullopt;
  return it->second;
}

std::string shown(const std::optional<std::string>& text) { return text ? *text : "-"; }

}  // namespace

std::optional<PayloadFigures> read_payload_figures(std::string_view text) {
  const auto found = FigureReader(text).read_object();
  if (!found) return std::nullopt;
  return PayloadFigures{figure(*found, "aircraft.position.latitude"),
                        figure(*found, "aircraft.position.longitude"),
                        figure(*found, "aircraft.altitude.true"),
                        figure(*found, "aircraft.speed.gs"),
                        figure(*found, "aircraft.status.true_track"),
                        figure(*found, "aircraft.status.true_heading")};
}

std::string notification_line(const ObserveOptions& options, const LocalTimeOfDay& arrival,
                              const std::optional<std::string>& payload) {
  if (options.json) return payload ? *payload + "\n" : "null\n";
  const std::string time = fmt::format("{:02}:{:02}:{:02}.{:03}", arrival.hour, arrival.minute,
                                       arrival.second, arrival.millisecond);
  if (!payload) return time + "  notification without a payload text\n";
  const std::optional<PayloadFigures> figures = read_payload_figures(*payload);
  if (!figures) {
    constexpr std::size_t SHOWN = 60;
    std::string start = payload->substr(0, SHOWN);
    for (char& c : start) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return time + "  payload is not a JSON object (" + std::to_string(payload->size()) +
           " bytes): " + start + (payload->size() > SHOWN ? "..." : "") + "\n";
  }
  return fmt::format("{}  LAT {}  LON {}  ALT {} ft  GS {} kt  TRK {}  HDG {}\n", time,
                     shown(figures->latitude_deg), shown(figures->longitude_deg),
                     shown(figures->true_altitude_ft), shown(figures->groundspeed_kt),
                     shown(figures->true_track_deg), shown(figures->true_heading_deg));
}

ObserveProgress::Verdict ObserveProgress::verdict(double now_s) const {
  if (options_.count && received_ >= *options_.count) return Verdict::count_reached;
  if (options_.timeout_s && now_s - last_arrival_s_ >= *options_.timeout_s) return Verdict::timed_out;
  return Verdict::keep_going;
}

double ObserveProgress::wait_limit_s(double now_s, double longest_s) const {
  if (!options_.timeout_s) return longest_s;
  return std::clamp(last_arrival_s_ + *options_.timeout_s - now_s, 0.0, longest_s);
}

}  // namespace corvanel

#include <string>

#include "app/instance_lock.h"
#include "common/port_number.h"
#include "common/printable_text.h"

namespace corvanel {
namespace {

// The launchd labels of the two ways to run Corvanel in the background, and how to stop each.
constexpr std::string_view HOMEBREW_LABEL = "homebrew.mxcl.corvanel";
constexpr std::string_view AGENT_LABEL = "com.corvanel.bridge";

std::optional<long> process_id(std::string_view text) {
  const std::optional<long long> value = decimal_digits_value(text, 9);
  return value && *value > 0 ? std::optional<long>(*value) : std::nullopt;
}

}  // namespace

std::string lock_record(const LockHolder& holder) {
  return "pid=" + std::to_string(holder.pid) + "\nlaunchd_label=" + holder.launchd_label +
         "\nterminal=" + (holder.on_terminal ? "yes" : "no") + "\n";
}

std::optional<LockHolder> parse_lock_record(std::string_view text) {
  LockHolder holder;
  bool has_pid = false;
  bool has_label = false;
  bool has_terminal = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (name == "pid") {
      const auto pid = process_id(value);
      if (!pid) return std::nullopt;
      holder.pid = *pid;
      has_pid = true;
    } else if (name == "launchd_label") {
      holder.launchd_label = std::string(value);
      has_label = true;
    } else if (name == "terminal" && (value == "yes" || value == "no")) {
      holder.on_terminal = value == "yes";
      has_terminal = true;
    } else {
      return std::nullopt;
    }
  }
  if (!has_pid || !has_label || !has_terminal) return std::nullopt;
  return holder;
}

std::string already_running_message(long pid, const std::optional<LockHolder>& holder) {
  const std::string process = "process " + std::to_string(pid);
  const std::string kill = "kill " + std::to_string(pid);
  std::string where;
  std::string stop;
  if (!holder) {
    where = process;
    stop = "Stop it with Ctrl-C in its Terminal window, or, if it runs in the background, with\n"
           "`brew services stop corvanel` or `corvanel-agent uninstall` (or: " + kill + ").";
  } else if (holder->launchd_label == HOMEBREW_LABEL) {
    where = process + ", in the background, started by `brew services`";
    stop = "Stop it with: brew services stop corvanel";
  } else if (holder->launchd_label == AGENT_LABEL) {
    where = process + ", in the background, started by corvanel-agent";
    stop = "Stop it with: corvanel-agent uninstall";
  } else if (!holder->launchd_label.empty() || !holder->on_terminal) {
    where = process + ", in the background";
    if (!holder->launchd_label.empty()) {
      where += ", launchd job " + printable_text(holder->launchd_label);
    }
    stop = "Stop it with `brew services stop corvanel` or `corvanel-agent uninstall`, whichever\n"
           "started it (or: " + kill + ").";
  } else {
    where = process + ", in a terminal window";
    stop = "Stop it with Ctrl-C in its window (or: " + kill + ").";
  }
  return "Another Corvanel is already running (" + where + ").\n"
         "Two bridges would post every position twice, so this one does not start.\n" + stop + "\n";
}

}  // namespace corvanel

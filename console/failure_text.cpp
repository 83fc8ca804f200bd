#include "console/failure_text.h"

#include "common/utf8.h"
#include "console/status_text.h"

namespace corvanel {
namespace {

bool fits(std::string_view text, int width) {
  return static_cast<int>(code_point_count(text)) <= width;
}

}  // namespace

std::string_view psx_failure_reason(FailureCause cause) {
  if (cause == FailureCause::refused) return "refused: is PSX's network server on?";
  return failure_reason(cause);
}

std::string_view failure_reason(FailureCause cause) {
  switch (cause) {
    case FailureCause::refused:
      return "refused";
    case FailureCause::no_route:
      return "no route";
    case FailureCause::network_down:
      return "network down";
    case FailureCause::host_down:
      return "host down";
    case FailureCause::timed_out:
      return "timed out";
    case FailureCause::not_permitted:
      return "not permitted";
    case FailureCause::reset:
      return "connection reset";
    case FailureCause::name_not_found:
      return "name not found";
    case FailureCause::name_lookup_failed:
      return "name look-up failed";
    case FailureCause::other:
      break;
  }
  return "";
}

std::optional<std::string_view> local_network_note(const NetworkFailure& failure,
                                                   Platform platform) {
  if (platform != Platform::macos) return std::nullopt;
  if (failure.cause != FailureCause::no_route && failure.cause != FailureCause::not_permitted) {
    return std::nullopt;
  }
  switch (failure.address) {
    case AddressKind::private_network:
    case AddressKind::link_local:
    case AddressKind::unique_local:
      return LOCAL_NETWORK_NOTE;
    case AddressKind::loopback:
    case AddressKind::other:
    case AddressKind::unknown:
      break;
  }
  return std::nullopt;
}

std::string waiting_row_text(std::string_view host, int port, FailureCause cause, int width) {
  const std::string status = waiting_status(host, port);
  for (const std::string_view reason : {psx_failure_reason(cause), failure_reason(cause)}) {
    if (reason.empty()) break;
    std::string row = status + " (" + std::string(reason) + ")";
    if (fits(row, width)) return row;
  }
  return status;
}

std::string waiting_event(std::string_view host, int port, FailureCause cause) {
  const std::string_view reason = psx_failure_reason(cause);
  if (reason.empty()) return waiting_status(host, port);
  return waiting_status(host, port) + " (" + std::string(reason) + ")";
}

std::string efb_send_failed_event(std::string_view target, FailureCause cause) {
  if (cause == FailureCause::refused) {
    return "EFB: nothing listens at " + std::string(target) +
           " (is the app open, and set to take a simulator's position on that port?)";
  }
  std::string text = "EFB: cannot send to " + std::string(target);
  const std::string_view reason = failure_reason(cause);
  if (!reason.empty()) text += " (" + std::string(reason) + ")";
  return text;
}

std::string efb_send_recovered_event(std::string_view target, FailureCause cause) {
  if (cause == FailureCause::refused) {
    return "EFB: " + std::string(target) + " no longer refuses (an app may listen there now, or its refusals are lost "
           "on the way)";
  }
  return "EFB: sending to " + std::string(target) + " again";
}

std::string_view efb_local_network_row(int width) {
  for (const std::string_view row : {
           "blocked by macOS? System Settings → Privacy & Security → Local Network",
           "blocked by macOS? Privacy & Security → Local Network",
       }) {
    if (fits(row, width)) return row;
  }
  return "macOS? Privacy & Security → Local Network";
}

std::vector<std::string> wrapped_lines(std::string_view text, int width) {
  std::vector<std::string> lines;
  std::string line;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    if (!line.empty() && !fits(line + " " + std::string(word), width)) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace corvanel

/*
 * Builds the sentences that tell of a search for PSX, for the panel row and for the log. The
 * functions keep no state: each makes its text from the search steps or addresses it is given, and
 * the counts of addresses go through grouped_count.
 */
#include "console/search_text.h"

#include "common/printable_text.h"
#include "common/settings.h"

namespace corvanel {

std::string grouped_count(std::size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so commas already inserted never shift the places still to come: 1234567
  // becomes 1234,567 and then 1,234,567. The strict comparison keeps 999 from getting a leading
  // comma.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

std::string searching_status(const SearchStep& step, std::size_t done) {
  switch (step.kind) {
    case SearchStep::Kind::this_machine: return "Looking for PSX on " + step.label;
    case SearchStep::Kind::last_found: return "Looking for PSX at " + step.label;
    case SearchStep::Kind::network: break;
  }
  return "Looking for PSX: " + step.label + ", " + grouped_count(done) + " of " +
         grouped_count(step.addresses.size());
}

std::string nothing_found_event(const std::vector<SearchStep>& steps) {
  std::vector<std::string> places;
  bool any_network = false;
  for (const SearchStep& step : steps) {
    std::string place = step.label;
    if (step.kind == SearchStep::Kind::network) {
      any_network = true;
      const std::size_t asked = step.addresses.size();
      // Fewer addresses asked than available means the network was cut, and both counts are told.
      place += asked < step.available
                   ? " (the first " + grouped_count(asked) + " of " + grouped_count(step.available) + " addresses)"
                   : " (" + grouped_count(asked) + (asked == 1 ? " address)" : " addresses)");
    }
    places.push_back(std::move(place));
  }
  std::string text = "No PSX on ";
  for (std::size_t i = 0; i < places.size(); ++i) {
    // Only the last place is joined by "or"; a single place gets no joiner.
    if (i > 0) text += i + 1 == places.size() ? " or " : ", ";
    text += places[i];
  }
  // An address found earlier is a step of its own but not a network, so it does not suppress this
  // remark.
  if (!any_network) text += " (no private network to search)";
  return text + "; looking again in " + std::to_string(static_cast<int>(PSX_SEARCH_AGAIN_SECONDS)) + " s";
}

std::string nothing_found_status() {
  return "No PSX found; looking again in " + std::to_string(static_cast<int>(PSX_SEARCH_AGAIN_SECONDS)) + " s";
}

std::string psx_found_event(std::uint32_t address, std::optional<std::uint32_t> previous) {
  std::string text = "PSX found at " + ipv4_text(address);
  if (previous) text += " (was " + ipv4_text(*previous) + ")";
  return text;
}

std::string also_answered_event(const std::vector<std::uint32_t>& others, std::uint32_t kept) {
  std::string text = "PSX also answered at ";
  for (std::size_t i = 0; i < others.size(); ++i) text += (i > 0 ? ", " : "") + ipv4_text(others[i]);
  return text + " (kept " + ipv4_text(kept) + ")";
}

std::string psx_found_connected_status(std::string_view host, int port) {
  return "Connected (" + endpoint_text(host, port) + ", found on the network)";
}

}  // namespace corvanel

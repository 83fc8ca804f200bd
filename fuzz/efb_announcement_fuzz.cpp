// Feeds arbitrary bytes to the EFB discovery as datagrams that arrived on its port: the strict
// JSON reader, the announcement rules and the output that follows them. The input is cut into
// datagrams at each 0xFF byte (never part of UTF-8 JSON), each from a source address of its own
// among 12. Whatever arrives: the announced port is within 1..65535, the number of apps stays
// within the limit, and every datagram goes to the source address of an announcement, never
// anywhere else.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>

#include "common/settings.h"
#include "efb/announcement.h"
#include "efb/efb_output.h"
#include "common/strict_json.h"
#include "common/utf8.h"
#include "fuzz/invariant.h"

namespace corvanel {
namespace {

class FuzzNetwork final : public EfbNetwork {
 public:
  void send(const UdpTarget& target, std::string_view datagram) override {
    check(announced_by.count(target.host) == 1, "sent to an address that announced nothing");
    check(target.port >= 1 && target.port <= 65535, "sent to a port outside 1..65535");
    check(!datagram.empty() && datagram.size() < 1500, "a datagram of impossible size");
  }
  std::optional<ReceivedDatagram> receive_announcement() override {
    if (waiting.empty()) return std::nullopt;
    ReceivedDatagram datagram = waiting.front();
    waiting.pop_front();
    return datagram;
  }
  std::deque<ReceivedDatagram> waiting;
  std::set<std::string> announced_by;
};

}  // namespace
}  // namespace corvanel

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvanel;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  FuzzNetwork network;
  EfbOutput output({.discover_gdl90_targets = true, .callsign = "PSX"}, network, [](std::string_view) {});
  std::size_t start = 0;
  for (int index = 0; start <= input.size(); ++index) {
    std::size_t end = input.find('\xff', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view datagram = input.substr(start, end - start);
    start = end + 1;
    const auto announcement = read_announcement(datagram);
    if (announcement) {
      check(announcement->gdl90_port >= 1 && announcement->gdl90_port <= 65535, "announced port outside 1..65535");
      check(read_strict_json(datagram).has_value(), "an announcement the reader rejects");
      check(code_point_count(announcement->app) <= EFB_APP_NAME_LIMIT, "an app name beyond the limit");
    }
    const std::string source = "127.0.0." + std::to_string(1 + index % 12);
    if (announcement) network.announced_by.insert(source);
    network.waiting.push_back({std::string(datagram.substr(0, EFB_ANNOUNCEMENT_LIMIT_BYTES + 1)), source});
    output.tick(index * 0.25, nullptr, 0);
    check(output.discovered_targets().size() <= EFB_DISCOVERED_TARGET_LIMIT, "more apps than the limit");
  }
  return 0;
}

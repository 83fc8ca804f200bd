#include "psx/find_psx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/interruptible_wait.h"
#include "console/search_text.h"
#include "net/network_error.h"

namespace corvanel {
namespace {

std::uint32_t ip(const char* text) { return *parse_ipv4_text(text); }

// Everything the fakes are asked, in order: "probe this Mac", "open 192.168.1.20", "send LINE",
// "report ...", "cache write ADDRESS", "pause SECONDS".
struct World {
  double now = 100.0;
  std::vector<std::string> timeline;
  std::set<std::uint32_t> psx_at;         // where PSX answers a probe or a connection
  double seconds_per_address = 0.02;      // how long a probe takes, per address asked
  std::size_t addresses_probed = 0;
  std::size_t connections_opened = 0;
  std::optional<double> stop_at;          // the pause that reaches this time throws Interrupted
};

class FakeConnection final : public PsxConnection {
 public:
  explicit FakeConnection(World& world) : world_(world) {}
  void send_line(std::string_view line) override { world_.timeline.push_back("send " + std::string(line)); }
  void send_exit() override {}
  ReceiveStatus receive(std::string&, double) override { return ReceiveStatus::timed_out; }
  void close() override {}

 private:
  World& world_;
};

class FakeProber final : public PsxProber {
 public:
  explicit FakeProber(World& world) : world_(world) {}
  ProbeOutcome probe(const std::vector<std::uint32_t>& addresses, int, const ProbeWaits&,
                     const std::function<void(std::size_t)>& progress) override {
    world_.timeline.push_back("probe " + (addresses.size() == 1 ? ipv4_text(addresses[0])
                                                               : std::to_string(addresses.size())));
    ProbeOutcome outcome;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      ++world_.addresses_probed;
      ++world_.connections_opened;
      world_.now += world_.seconds_per_address;
      progress(i + 1);
      if (world_.psx_at.count(addresses[i]) == 0) continue;
      if (!outcome.found) {
        outcome.found = addresses[i];
        outcome.connection = std::make_unique<FakeConnection>(world_);
      } else {
        outcome.also_answered.push_back(addresses[i]);
      }
    }
    return outcome;
  }

 private:
  World& world_;
};

class FakeConnector final : public PsxConnector {
 public:
  explicit FakeConnector(World& world) : world_(world) {}
  std::unique_ptr<PsxConnection> open(const std::string& host, int) override {
    world_.timeline.push_back("open " + host);
    ++world_.connections_opened;
    if (world_.psx_at.count(*parse_ipv4_text(host)) == 0) {
      throw NetworkError("refused", NetworkFailure{FailureCause::refused, AddressKind::private_network});
    }
    return std::make_unique<FakeConnection>(world_);
  }

 private:
  World& world_;
};

class FakeCache final : public PsxAddressCache {
 public:
  FakeCache(World& world, CachedPsxAddress held) : world_(world), held_(std::move(held)) {}
  CachedPsxAddress read() override { return held_; }
  std::string write(std::uint32_t address) override {
    world_.timeline.push_back("cache write " + ipv4_text(address));
    return write_problem;
  }
  std::string write_problem;

 private:
  World& world_;
  CachedPsxAddress held_;
};

class FakeReport final : public StatusReport {
 public:
  explicit FakeReport(World& world) : world_(world) {}
  void channel_ready() override {}
  void connecting() override { add("connecting"); }
  void waiting(const NetworkFailure&) override { add("waiting"); }
  void connected() override {}
  void received(std::size_t) override {}
  void posted(const AircraftState&, bool, bool) override {}
  void lost(ConnectionLoss) override {}
  void efb_send_failed(std::string_view, const NetworkFailure&) override {}
  void efb_send_recovered(std::string_view, const NetworkFailure&) override {}
  void stopped(bool) override {}
  void searching(const SearchStep& step, std::size_t done) override {
    if (done == 0) add(searching_status(step, done));
    if (++progress_reports == fail_at_report) {
      throw std::system_error(std::make_error_code(std::errc::io_error), "writing");
    }
  }
  int fail_at_report = 0;
  void nothing_found(const std::vector<SearchStep>& steps, const std::optional<NetworkFailure>&) override {
    add(nothing_found_event(steps));
  }
  void psx_address(std::string_view host, bool on_this_machine) override {
    add("address " + std::string(host) + (on_this_machine ? " on this machine" : " on the network"));
  }
  void search_event(std::string_view text) override { add(std::string(text)); }
  int progress_reports = 0;

 private:
  void add(const std::string& text) { world_.timeline.push_back("report " + text); }
  World& world_;
};

// One bridge's finding of PSX in the world of a test: a Mac at 192.168.1.37/24.
struct Finder {
  explicit Finder(CachedPsxAddress cached = {})
      : prober(world), connector(world), cache(world, std::move(cached)), report(world),
        system{prober, [] {
                 return std::vector<InterfaceEntry>{
                     {"en0", true, false, false, ip("192.168.1.37"), ip("255.255.255.0")}};
               },
               cache} {}

  std::unique_ptr<PsxConnection> find() {
    return find_psx({system, connector, report, 10747, [this] { return world.now; },
                     [this](double seconds) {
                       world.timeline.push_back("pause " + std::to_string(static_cast<int>(seconds)));
                       world.now += seconds;
                       if (world.stop_at && world.now >= *world.stop_at) throw Interrupted{};
                     },
                     {}},
                    whereabouts);
  }

  World world;
  FakeProber prober;
  FakeConnector connector;
  FakeCache cache;
  FakeReport report;
  PsxSearchSystem system;
  PsxWhereabouts whereabouts;
};

using Timeline = std::vector<std::string>;

TEST(FindPsx, PsxOnThisMacEndsTheSearchAtItsFirstStep) {
  Finder finder(CachedPsxAddress{ip("192.168.1.20"), ""});
  finder.world.psx_at = {ip("127.0.0.1"), ip("192.168.1.20"), ip("192.168.1.9")};
  ASSERT_TRUE(finder.find());
  EXPECT_EQ(finder.world.timeline,
            (Timeline{"report Looking for PSX on this Mac", "probe 127.0.0.1",
                      "report PSX found at 127.0.0.1 (was 192.168.1.20)", "cache write 127.0.0.1",
                      "report address 127.0.0.1 on this machine", "send demand=Qs483",
                      "send demand=Qi271", "send demand=Qi219", "send demand=Qs562"}));
}

TEST(FindPsx, TheLastAddressIsAskedBeforeTheNetworkAndNotWrittenAgain) {
  Finder finder(CachedPsxAddress{ip("192.168.1.20"), ""});
  finder.world.psx_at = {ip("192.168.1.20"), ip("192.168.1.9")};
  ASSERT_TRUE(finder.find());
  EXPECT_EQ(finder.world.timeline,
            (Timeline{"report Looking for PSX on this Mac", "probe 127.0.0.1",
                      "report Looking for PSX at 192.168.1.20", "probe 192.168.1.20",
                      "report address 192.168.1.20 on the network", "send demand=Qs483",
                      "send demand=Qi271", "send demand=Qi219", "send demand=Qs562"}));
}

TEST(FindPsx, FoundOnTheNetworkIsRememberedAndWhereElseItAnsweredIsTold) {
  Finder finder;
  finder.world.psx_at = {ip("192.168.1.40"), ip("192.168.1.41")};
  ASSERT_TRUE(finder.find());
  const Timeline expected = {"report Looking for PSX on this Mac", "probe 127.0.0.1",
                             "report Looking for PSX: 192.168.1.0/24, 0 of 253", "probe 253",
                             "report PSX also answered at 192.168.1.41 (kept 192.168.1.40)",
                             "report PSX found at 192.168.1.40", "cache write 192.168.1.40",
                             "report address 192.168.1.40 on the network"};
  EXPECT_EQ(Timeline(finder.world.timeline.begin(), finder.world.timeline.begin() + 8), expected);
  // 253 addresses at 0.02 s: about five seconds of progress, a report at most every 0.25 s.
  EXPECT_GE(finder.report.progress_reports, 15);
  EXPECT_LE(finder.report.progress_reports, 25);
}

TEST(FindPsx, APsxThatMovesIsTriedAtItsAddressForTenSecondsThenFoundAgain) {
  Finder finder;
  finder.world.psx_at = {ip("192.168.1.40")};
  ASSERT_TRUE(finder.find());
  finder.world.psx_at = {ip("192.168.1.52")};
  finder.world.timeline.clear();
  ASSERT_TRUE(finder.find());
  const Timeline& timeline = finder.world.timeline;
  // Five attempts 2 s apart, then the search, with the old address as the last one.
  std::size_t attempts = 0;
  while (timeline.at(attempts * 4) == "report connecting") ++attempts;
  EXPECT_EQ(attempts, 5u);
  EXPECT_EQ(timeline[1], "open 192.168.1.40");
  EXPECT_EQ(timeline[3], "pause 2");
  const Timeline after_attempts(timeline.begin() + static_cast<long>(attempts * 4), timeline.begin() + static_cast<long>(attempts * 4) + 9);
  EXPECT_EQ(after_attempts,
            (Timeline{"report Looking for PSX on this Mac", "probe 127.0.0.1",
                      "report Looking for PSX at 192.168.1.40", "probe 192.168.1.40",
                      "report Looking for PSX: 192.168.1.0/24, 0 of 252", "probe 252",
                      "report PSX found at 192.168.1.52 (was 192.168.1.40)",
                      "cache write 192.168.1.52", "report address 192.168.1.52 on the network"}));
}

TEST(FindPsx, NothingFoundLooksAgainEveryThirtySecondsAndTriesTheLastAddressInBetween) {
  Finder finder;
  finder.world.psx_at = {ip("192.168.1.40")};
  ASSERT_TRUE(finder.find());
  finder.world.psx_at.clear();
  finder.world.timeline.clear();
  finder.world.connections_opened = 0;
  const double start = finder.world.now;
  finder.world.stop_at = start + 120.0;
  EXPECT_THROW(finder.find(), Interrupted);
  std::size_t searches = 0;
  for (const std::string& entry : finder.world.timeline) {
    if (entry.rfind("report No PSX on ", 0) == 0) {
      ++searches;
      EXPECT_EQ(entry, "report No PSX on this Mac, 192.168.1.40 or 192.168.1.0/24 (252 addresses); "
                       "looking again in 30 s");
    }
  }
  // The first search after 10 s, then one every 30 s and about 5 s of its own.
  EXPECT_EQ(searches, 4u);
  // 4 searches of 254 addresses, and the last address every 2 s in between.
  const double minutes = (finder.world.now - start) / 60.0;
  const double per_minute = static_cast<double>(finder.world.connections_opened) / minutes;
  EXPECT_GT(per_minute, 450.0);
  EXPECT_LT(per_minute, 600.0);
}

TEST(FindPsx, WithNothingKnownTheSearchWaitsThirtySecondsWithoutOtherAttempts) {
  Finder finder;
  finder.world.stop_at = finder.world.now + 70.0;
  EXPECT_THROW(finder.find(), Interrupted);
  for (const std::string& entry : finder.world.timeline) EXPECT_NE(entry.rfind("open ", 0), 0u) << entry;
  const auto pauses = std::count_if(finder.world.timeline.begin(), finder.world.timeline.end(),
                                    [](const std::string& entry) { return entry.rfind("pause ", 0) == 0; });
  // A search at the start, 30 s of pause, the second search, and the pause that is interrupted.
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(std::count_if(finder.world.timeline.begin(), finder.world.timeline.end(),
                          [](const std::string& entry) { return entry.rfind("report No PSX", 0) == 0; }),
            2);
}

// A failure to write the report in the middle of a step is the report's, not the probe's: it goes
// on to the caller.
TEST(FindPsx, AReportThatFailsDuringAStepStopsTheSearch) {
  Finder finder;
  finder.report.fail_at_report = 5;
  EXPECT_THROW(finder.find(), std::system_error);
}

TEST(FindPsx, ACacheThatCannotBeUsedIsToldOnceAndTheSearchGoesOn) {
  Finder finder(CachedPsxAddress{std::nullopt, "Ignoring the cache file /c/psx-address: it is empty"});
  finder.cache.write_problem = "Cannot remember PSX's address in /c/psx-address: Not a directory";
  finder.world.psx_at = {ip("192.168.1.40")};
  ASSERT_TRUE(finder.find());
  const Timeline& timeline = finder.world.timeline;
  EXPECT_EQ(timeline.front(), "report Ignoring the cache file /c/psx-address: it is empty");
  EXPECT_EQ(std::count(timeline.begin(), timeline.end(),
                       "report Cannot remember PSX's address in /c/psx-address: Not a directory"),
            1);
}

}  // namespace
}  // namespace corvanel

#include "efb/send_failure_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvanel {
namespace {

constexpr NetworkFailure REFUSED{FailureCause::refused, AddressKind::private_network};
constexpr NetworkFailure NO_ROUTE{FailureCause::no_route, AddressKind::private_network};
constexpr NetworkFailure BLOCKED{FailureCause::not_permitted, AddressKind::private_network};
constexpr NetworkFailure BUFFER_FULL{FailureCause::other, AddressKind::private_network};

struct Send {
  double at;
  std::optional<NetworkFailure> failure;  // nothing: it went out
};
using Change = SendFailureWatch::Change;
struct Told {
  double at;
  Change change;
};

// The changes told for `sends`, with the time of the send that told each.
std::vector<Told> told(const std::vector<Send>& sends) {
  SendFailureWatch watch;
  std::vector<Told> result;
  for (const Send& send : sends) {
    for (const Change& change : watch.record(send.failure, send.at)) result.push_back({send.at, change});
  }
  return result;
}

// Sends every `step` seconds from `from` up to (not including) `to`, each with `failure`.
std::vector<Send> sends(double from, double to, double step, std::optional<NetworkFailure> failure) {
  std::vector<Send> result;
  for (int i = 0; from + i * step < to - 1e-9; ++i) result.push_back({from + i * step, failure});
  return result;
}

std::vector<Send> operator+(std::vector<Send> a, const std::vector<Send>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool operator==(const Told& a, const Told& b) {
  return std::abs(a.at - b.at) < 1e-9 && a.change == b.change;
}

void PrintTo(const Told& told, std::ostream* out) {
  *out << told.at << (told.change.over ? " over " : " began ") << static_cast<int>(told.change.failure.cause);
}

TEST(SendFailureWatch, EachEpisodeIsToldOnceWhenItBeginsAndOnceWhenItEnds) {
  struct Case {
    const char* what;
    std::vector<Send> sends;
    std::vector<Told> expected;
  };
  const Case cases[] = {
      {"every send goes out: nothing to tell", sends(0, 30, 0.2, std::nullopt), {}},
      {"nothing listens for 10 s, refused about every other send, then an app listens",
       sends(0, 10, 0.4, REFUSED) + sends(0.2, 10, 0.4, std::nullopt) + sends(10, 20, 0.2, std::nullopt),
       {{0, {REFUSED, false}}, {14.8, {REFUSED, true}}}},  // 5 s after the first send past the last refusal
      {"refused once a second only (heartbeats, a device that limits its ICMP): still not listening",
       sends(0, 20, 1.0, REFUSED) + sends(0.5, 20, 1.0, std::nullopt) + sends(20, 30, 1.0, std::nullopt),
       {{0, {REFUSED, false}}, {25, {REFUSED, true}}}},
      {"a refusal 4.9 s after the last one keeps the episode going",
       {{0, REFUSED}, {1, std::nullopt}, {5.8, std::nullopt}, {5.9, REFUSED}, {6, std::nullopt},
        {10.9, std::nullopt}, {11, std::nullopt}},
       {{0, {REFUSED, false}}, {11, {REFUSED, true}}}},
      {"no route for a while: refusals prove the way open again, the port still closed",
       sends(0, 5, 0.2, NO_ROUTE) + sends(5, 20, 0.2, REFUSED),
       {{0, {NO_ROUTE, false}}, {5, {REFUSED, false}}, {15, {NO_ROUTE, true}}}},
      {"no route says nothing of the port: the refusal waits for sends that go out",
       sends(0, 2, 0.2, REFUSED) + sends(2, 8, 0.2, NO_ROUTE) + sends(8, 20, 0.2, std::nullopt),
       {{0, {REFUSED, false}}, {2, {NO_ROUTE, false}}, {13, {REFUSED, true}}, {18, {NO_ROUTE, true}}}},
      {"the Local Network permission granted after a while",
       sends(0, 3, 0.2, BLOCKED) + sends(3, 15, 0.2, std::nullopt),
       {{0, {BLOCKED, false}}, {13, {BLOCKED, true}}}},
      {"a full buffer now and then is no episode", sends(0, 10, 0.5, BUFFER_FULL), {}},
      {"a second episode after the first is told again",
       sends(0, 1, 0.2, REFUSED) + sends(1, 7, 0.2, std::nullopt) + sends(7, 8, 0.2, REFUSED),
       {{0, {REFUSED, false}}, {6, {REFUSED, true}}, {7, {REFUSED, false}}}},
  };
  for (const Case& c : cases) {
    std::vector<Send> in_order = c.sends;
    std::stable_sort(in_order.begin(), in_order.end(), [](const Send& a, const Send& b) { return a.at < b.at; });
    EXPECT_EQ(told(in_order), c.expected) << c.what;
  }
}

TEST(SendFailureWatch, RefusedWhileNothingListensAndWatchingWhileAnyEpisodeLasts) {
  SendFailureWatch watch;
  EXPECT_FALSE(watch.watching());
  watch.record(NO_ROUTE, 0.0);
  EXPECT_TRUE(watch.watching());
  EXPECT_FALSE(watch.refused());
  watch.record(REFUSED, 1.0);
  EXPECT_TRUE(watch.refused());
  watch.record(std::nullopt, 2.0);
  watch.record(std::nullopt, 7.0);
  EXPECT_FALSE(watch.refused());
  EXPECT_TRUE(watch.watching());
  watch.record(std::nullopt, 11.0);
  EXPECT_FALSE(watch.watching());
}

}  // namespace
}  // namespace corvanel

// The notification transport as the stand-in CoreFoundation's log shows it: what each post
// creates, passes and releases, and how each CoreFoundation failure ends the program.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/psx_script.h"
#include "e2e/standin_session.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 5.0;
constexpr double UTF8_ENCODING = 134217984;
constexpr std::string_view NOTIFICATION_NAME = "com.navigraph.zedodor.notification";
constexpr std::string_view USER_INFO_KEY = "plugin.postback";

std::string call_of(const Json& record) {
  return record.contains("call") ? record.at("call").get<std::string>() : "exit";
}

// The reference a creating call returned.
double result_of(const Json& record) { return record.at("result").get<double>(); }

void expect_payload_text(const std::string& payload) {
  ASSERT_TRUE(payload.starts_with(EXAMPLE_PAYLOAD_BEFORE_TIME)) << payload;
  ASSERT_TRUE(payload.ends_with(EXAMPLE_PAYLOAD_AFTER_TIME)) << payload;
  const std::string time = payload.substr(
      EXAMPLE_PAYLOAD_BEFORE_TIME.size(),
      payload.size() - EXAMPLE_PAYLOAD_BEFORE_TIME.size() - EXAMPLE_PAYLOAD_AFTER_TIME.size());
  ASSERT_FALSE(time.empty());
  ASSERT_EQ(time.find_first_not_of("0123456789"), std::string::npos) << time;
  EXPECT_LE(std::stol(time), 86399);
}

TEST(E2eOwnership, EachPostCreatesAndReleasesItsOwnObjectsAndCloseReleasesTheNames) {
  StandinSession session;
  ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
  ASSERT_TRUE(session.server().send(example_aircraft_block()));
  ASSERT_TRUE(session.server().send_repeatedly(POSITION_LINE, 0.1, 1.2));
  ASSERT_TRUE(session.wait_for_posts(3, WAIT_S));
  const auto stopped = session.interrupt_and_wait(WAIT_S);
  ASSERT_TRUE(stopped.status.has_value());
  EXPECT_EQ(stopped.status->code, 0);

  const StandinLog log = session.log();
  const std::vector<Json>& records = log.records();
  for (const Json& record : records) {
    EXPECT_FALSE(record.contains("error")) << call_of(record);
  }
  ASSERT_GE(records.size(), 3u + 6u * 3u + 3u);

  // The center once, then the two names, each once, in this order.
  ASSERT_EQ(call_of(records[0]), "CFNotificationCenterGetDistributedCenter");
  const double center = result_of(records[0]);
  ASSERT_EQ(call_of(records[1]), "CFStringCreateWithCString");
  EXPECT_EQ(records[1].at("text").get<std::string>(), NOTIFICATION_NAME);
  EXPECT_EQ(records[1].at("encoding").get<double>(), UTF8_ENCODING);
  const double name = result_of(records[1]);
  ASSERT_EQ(call_of(records[2]), "CFStringCreateWithCString");
  EXPECT_EQ(records[2].at("text").get<std::string>(), USER_INFO_KEY);
  EXPECT_EQ(records[2].at("encoding").get<double>(), UTF8_ENCODING);
  const double key = result_of(records[2]);

  // Every post: string, dictionary, set, post, release of the dictionary, release of the string.
  std::size_t at = 3;
  std::size_t posts = 0;
  while (at < records.size() && call_of(records[at]) == "CFStringCreateWithCString") {
    ASSERT_LE(at + 6, records.size());
    const Json& string = records[at];
    const Json& dictionary = records[at + 1];
    const Json& set = records[at + 2];
    const Json& post = records[at + 3];
    const Json& first_release = records[at + 4];
    const Json& second_release = records[at + 5];
    EXPECT_EQ(string.at("encoding").get<double>(), UTF8_ENCODING);
    expect_payload_text(string.at("text").get<std::string>());
    ASSERT_EQ(call_of(dictionary), "CFDictionaryCreateMutable");
    EXPECT_EQ(dictionary.at("capacity").get<double>(), 1);
    EXPECT_EQ(dictionary.at("key_callbacks").get<std::string>(), "kCFTypeDictionaryKeyCallBacks");
    EXPECT_EQ(dictionary.at("value_callbacks").get<std::string>(), "kCFTypeDictionaryValueCallBacks");
    ASSERT_EQ(call_of(set), "CFDictionarySetValue");
    EXPECT_EQ(set.at("dictionary").get<double>(), result_of(dictionary));
    EXPECT_EQ(set.at("key").get<double>(), key);
    EXPECT_EQ(set.at("value").get<double>(), result_of(string));
    ASSERT_EQ(call_of(post), "CFNotificationCenterPostNotification");
    EXPECT_EQ(post.at("center").get<double>(), center);
    EXPECT_EQ(post.at("name").get<std::string>(), NOTIFICATION_NAME);
    EXPECT_TRUE(post.at("object").is_null());
    const Json& user_info = post.at("user_info");
    ASSERT_EQ(user_info.size(), 1u);
    EXPECT_EQ(user_info.at(std::string(USER_INFO_KEY)).get<std::string>(), string.at("text").get<std::string>());
    EXPECT_EQ(post.at("deliver_immediately"), true);
    ASSERT_EQ(call_of(first_release), "CFRelease");
    EXPECT_EQ(first_release.at("ref").get<double>(), result_of(dictionary));
    ASSERT_EQ(call_of(second_release), "CFRelease");
    EXPECT_EQ(second_release.at("ref").get<double>(), result_of(string));
    at += 6;
    ++posts;
  }
  EXPECT_GE(posts, 3u);

  // The close: each name released once, the center never; nothing left alive.
  ASSERT_EQ(records.size(), at + 3) << "unexpected records after the posts";
  ASSERT_EQ(call_of(records[at]), "CFRelease");
  EXPECT_EQ(records[at].at("ref").get<double>(), name);
  ASSERT_EQ(call_of(records[at + 1]), "CFRelease");
  EXPECT_EQ(records[at + 1].at("ref").get<double>(), key);
  ASSERT_NE(log.exit_record(), nullptr);
  EXPECT_TRUE(log.exit_record()->at("live").empty());
}

struct FailureCase {
  std::string name;
  std::string fail;  // CF_STANDIN_FAIL
  std::string message;
  bool while_posting;  // the failure comes at the first post, with a connection held
};

void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class E2eCoreFoundationFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(E2eCoreFoundationFailure, EndsTheProgramWithItsMessageAndStatusOne) {
  const FailureCase& failure = GetParam();
  SessionOptions options;
  options.fail = failure.fail;
  StandinSession session(options);
  if (failure.while_posting) {
    ASSERT_TRUE(session.wait_for_registration(0, WAIT_S));
    ASSERT_TRUE(session.server().send(example_aircraft_block()));
  }
  const auto status = session.process().wait_for_exit(WAIT_S);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  EXPECT_NE(("\n" + session.process().error_output()).find("\n" + failure.message + "\n"),
            std::string::npos)
      << session.process().error_output();
  EXPECT_EQ(session.process().output().find("Stopped."), std::string::npos);

  const StandinLog log = session.log();
  EXPECT_TRUE(log.posts().empty());
  for (const Json& record : log.calls("CFRelease")) {
    EXPECT_FALSE(record.contains("error"));
  }
  const auto connections = session.server().connections();
  if (!failure.while_posting) {
    // The transport comes first: nothing drawn and no connection attempted.
    EXPECT_EQ(session.process().output(), "");
    EXPECT_TRUE(connections.empty());
    return;
  }
  // A connection was held: it took leave with "exit"; the transport was closed.
  ASSERT_TRUE(session.server().wait_until(
      [](const std::vector<ServerConnection>& seen) { return seen[0].peer_closed; }, WAIT_S));
  EXPECT_EQ(session.server().connections()[0].received,
            std::string(REGISTRATION) + std::string(EXIT_LINE));
  ASSERT_NE(log.exit_record(), nullptr);
  EXPECT_TRUE(log.exit_record()->at("live").empty());
  const std::vector<Json> releases = log.calls("CFRelease");
  std::vector<double> released;
  for (const Json& release : releases) released.push_back(release.at("ref").get<double>());
  const std::vector<Json> strings = log.calls("CFStringCreateWithCString");
  ASSERT_EQ(strings.size(), 3u);
  const std::vector<double> names = {strings[0].at("result").get<double>(),
                                     strings[1].at("result").get<double>()};
  if (failure.fail == "string@3") {
    EXPECT_TRUE(log.calls("CFDictionaryCreateMutable").empty());
    EXPECT_EQ(released, names);
  } else {
    // The payload string is released once, before the names.
    EXPECT_EQ(released, (std::vector<double>{strings[2].at("result").get<double>(), names[0], names[1]}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fail, E2eCoreFoundationFailure,
    testing::Values(FailureCase{"center", "center",
                                "Cannot open macOS distributed notification center.", false},
                    FailureCase{"notification_name", "string@1",
                                "Cannot create macOS CoreFoundation string.", false},
                    FailureCase{"user_info_key", "string@2",
                                "Cannot create macOS CoreFoundation string.", false},
                    FailureCase{"payload_string", "string@3",
                                "Cannot create macOS CoreFoundation string.", true},
                    FailureCase{"dictionary", "dictionary@1",
                                "Cannot create macOS notification dictionary.", true}),
    [](const testing::TestParamInfo<FailureCase>& tested) { return tested.param.name; });

}  // namespace
}  // namespace corvanel::e2e

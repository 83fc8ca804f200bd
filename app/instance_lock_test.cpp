#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "e2e/owned_child.h"

namespace corvanel {
namespace {

using e2e::OwnedChild;

TEST(InstanceLockRecord, ReadsBackWhatItWritesAndNothingElse) {
  for (const LockHolder& holder : {LockHolder{4242, "", true}, LockHolder{7, "homebrew.mxcl.corvanel", false},
                                   LockHolder{999999999, "x=y", false}}) {
    EXPECT_EQ(parse_lock_record(lock_record(holder)), holder) << lock_record(holder);
  }
  EXPECT_EQ(lock_record({12, "com.corvanel.bridge", true}), "pid=12\nlaunchd_label=com.corvanel.bridge\nterminal=yes\n");
  for (const char* broken : {"", "pid=12\nlaunchd_label=\n", "pid=12\nlaunchd_label=\nterminal=yes",
                             "pid=0\nlaunchd_label=\nterminal=no\n", "pid=-3\nlaunchd_label=\nterminal=no\n",
                             "pid=1x\nlaunchd_label=\nterminal=no\n", "pid=12\nlaunchd_label=\nterminal=maybe\n",
                             "pid=12\nlaunchd_label=\nterminal=no\nother=1\n"}) {
    EXPECT_FALSE(parse_lock_record(broken)) << broken;
  }
}

TEST(InstanceLockMessage, SaysWhereTheOtherRunsAndHowToStopIt) {
  struct Case { std::optional<LockHolder> holder; std::string where; std::string stop; };
  const Case cases[] = {
      {LockHolder{4242, "homebrew.mxcl.corvanel", false},
       "(process 4242, in the background, started by `brew services`).", "Stop it with: brew services stop corvanel\n"},
      {LockHolder{4242, "com.corvanel.bridge", false},
       "(process 4242, in the background, started by corvanel-agent).", "Stop it with: corvanel-agent uninstall\n"},
      {LockHolder{4242, "my.own\x1bjob", false}, "(process 4242, in the background, launchd job my.own\\x1bjob).",
       "Stop it with `brew services stop corvanel` or `corvanel-agent uninstall`, whichever\nstarted it (or: kill 4242).\n"},
      {LockHolder{4242, "", false}, "(process 4242, in the background).", "whichever\nstarted it (or: kill 4242).\n"},
      {LockHolder{4242, "", true}, "(process 4242, in a terminal window).",
       "Stop it with Ctrl-C in its window (or: kill 4242).\n"},
      {std::nullopt, "(process 4242).", "Stop it with Ctrl-C in its Terminal window, or, if it runs in the background"},
  };
  for (const Case& c : cases) {
    const std::string message = already_running_message(4242, c.holder);
    EXPECT_EQ(message.rfind("Another Corvanel is already running " + c.where + "\n", 0), 0u) << message;
    EXPECT_NE(message.find("Two bridges would post every position twice, so this one does not start.\n"),
              std::string::npos);
    EXPECT_NE(message.find(c.stop), std::string::npos) << message;
  }
}

// The lock file in a fresh folder of the test's own, through TMPDIR.
class InstanceLockFile : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/corvanel-lock-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ::setenv("TMPDIR", (folder_ + "/").c_str(), 1);
    path_ = folder_ + "/corvanel-" + std::to_string(::geteuid()) + ".lock";
  }
  void TearDown() override {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  // What a child process answered: take_instance_lock's refusal, or nothing when it took the
  // lock; and the child, which then ends at once or (`hold`) stays until it is ended.
  struct ChildAnswer {
    std::optional<std::string> refusal;
    OwnedChild child;
  };

  ChildAnswer in_child(bool hold) {
    int answer[2];
    EXPECT_EQ(::pipe(answer), 0);
    OwnedChild child([&] {
      ::close(answer[0]);
      const std::optional<std::string> refusal = take_instance_lock({static_cast<long>(::getpid()), "", true});
      const std::string text = refusal ? "R" + *refusal : "L";
      [[maybe_unused]] const ssize_t written = ::write(answer[1], text.data(), text.size());
      ::close(answer[1]);
      if (hold && !refusal) ::pause();
    });
    ::close(answer[1]);
    std::string text;
    char buffer[1024];
    for (ssize_t count; (count = ::read(answer[0], buffer, sizeof buffer)) > 0;) text.append(buffer, count);
    ::close(answer[0]);
    if (!hold) child.wait();
    EXPECT_FALSE(text.empty());
    if (text.empty() || text[0] == 'L') return {std::nullopt, std::move(child)};
    return {text.substr(1), std::move(child)};
  }

  std::string folder_;
  std::string path_;
};

TEST_F(InstanceLockFile, OneHolderAtATimeAndTheLockEndsWithItsProcess) {
  ChildAnswer first = in_child(true);
  EXPECT_FALSE(first.refusal);
  const std::optional<std::string> refused = in_child(false).refusal;
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("(process " + std::to_string(first.child.pid()) + ", in a terminal window)"),
            std::string::npos)
      << *refused;
  struct stat status {};
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  first.child.end();
  EXPECT_FALSE(in_child(false).refusal);
}

TEST_F(InstanceLockFile, RefusesALinkAPipeOrAFileWithASecondName) {
  const std::string elsewhere = folder_ + "/elsewhere";
  std::ofstream(elsewhere) << "keep me";
  ASSERT_EQ(::symlink(elsewhere.c_str(), path_.c_str()), 0);
  std::optional<std::string> refused = in_child(false).refusal;
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("Corvanel cannot use its lock file " + path_ + ": "), std::string::npos) << *refused;
  ::unlink(path_.c_str());

  ASSERT_EQ(::link(elsewhere.c_str(), path_.c_str()), 0);
  refused = in_child(false).refusal;
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("it is not a plain file of this user's alone; remove it"), std::string::npos) << *refused;
  std::ifstream kept(elsewhere);
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  ::unlink(path_.c_str());

  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  refused = in_child(false).refusal;
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find("it is not a plain file of this user's alone; remove it"), std::string::npos) << *refused;
}

}  // namespace
}  // namespace corvanel

// Both architectures write the same text: text-trace (tools/text-trace) of this machine's build
// and of the arm64 build, run under qemu-user, turn the same PSX sessions (thousands of random
// ones, and every recording of e2e/recordings) into records of everything the program writes of
// them, and each payload text, live line, panel, GDL90 datagram and XGPS line must be the same
// byte for byte. The aircraft states after each line are compared too, and only counted: the
// systems' sin, cos and atan2 may round differently in the last bit, and the text must not show
// it. Labelled "arm64": the arm64 stage of scripts/test runs it with CORVANEL_E2E_ARM64_BUILD
// naming the arm64 build; without it the test is skipped.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/program_host.h"

namespace corvanel::e2e {
namespace {

constexpr const char* RANDOM_SEED = "20270103";
constexpr const char* RANDOM_SESSIONS = "3000";
// Generous: under qemu-user the arm64 build takes some ten times as long.
constexpr double TRACE_TIMEOUT_S = 600.0;

std::string quoted(const std::string& word) {
  std::string text = "'";
  for (const char c : word) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

// The records text-trace writes with `arguments` on `host`, from a file of their own.
std::string trace(const ProgramHost& host, const std::vector<std::string>& arguments) {
  char path[] = "/tmp/corvanel-text-trace-XXXXXX";
  const int fd = ::mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  std::string command;
  for (const std::string& word : host.command(CORVANEL_TEXT_TRACE_EXECUTABLE, arguments, {})) {
    command += quoted(word) + " ";
  }
  const auto [status, ignored] = host.run_shell(command + ">" + quoted(path), TRACE_TIMEOUT_S);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  std::remove(path);
  EXPECT_EQ(status, 0) << command;
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// Compares the records of this machine's build with the arm64 build's, prints the figures under
// `what` and returns the differences in text, at most a few of them in full.
std::string compare(const std::string& what, const std::string& native_text, const std::string& arm64_text) {
  const std::vector<std::string> native = lines_of(native_text);
  const std::vector<std::string> arm64 = lines_of(arm64_text);
  std::map<char, std::size_t> equal;
  std::size_t states = 0;
  std::size_t states_differing = 0;
  // Which part of a state differed: ground speed, true track, vertical speed, turn rate, the rest.
  std::array<std::size_t, 5> parts_differing{};
  std::string session;
  std::string differences;
  std::size_t text_differences = 0;
  if (native.size() != arm64.size()) {
    differences += what + ": " + std::to_string(native.size()) + " records here, " + std::to_string(arm64.size()) +
                   " from the arm64 build\n";
  }
  for (std::size_t i = 0; i < std::min(native.size(), arm64.size()); ++i) {
    const std::string& mine = native[i];
    const std::string& theirs = arm64[i];
    const char tag = mine.empty() ? '?' : mine[0];
    if (tag == 'N') session = mine.substr(2);
    if (tag == 'S' && !theirs.empty() && theirs[0] == 'S') {
      ++states;
      if (mine == theirs) continue;
      ++states_differing;
      const std::vector<std::string> a = words_of(mine);
      const std::vector<std::string> b = words_of(theirs);
      for (std::size_t part = 0; part < parts_differing.size() && part + 1 < a.size() && part + 1 < b.size(); ++part) {
        if (a[part + 1] != b[part + 1]) ++parts_differing[part];
      }
      continue;
    }
    if (mine == theirs) {
      ++equal[tag];
    } else if (++text_differences <= 5) {
      differences += what + ", session " + session + ", record " + std::to_string(i) + ":\n  here:  " +
                     mine.substr(0, 400) + "\n  arm64: " + theirs.substr(0, 400) + "\n";
    }
  }
  if (text_differences > 5) differences += std::to_string(text_differences - 5) + " more records differ\n";
  std::printf(
      "arm64 text (%s): equal byte for byte: %zu payloads, %zu live lines, %zu panels, %zu GDL90 datagrams, %zu XGPS "
      "lines; %zu of %zu aircraft states differ in their bits (ground speed %zu, true track %zu, vertical speed %zu, "
      "turn rate %zu, other fields %zu)\n",
      what.c_str(), equal['P'], equal['L'], equal['B'], equal['G'], equal['X'], states_differing, states,
      parts_differing[0], parts_differing[1], parts_differing[2], parts_differing[3], parts_differing[4]);
  return differences;
}

class SameText : public testing::Test {
 protected:
  void SetUp() override {
    if (!arm64_.is_emulated()) {
      GTEST_SKIP() << "no arm64 build: CORVANEL_E2E_ARM64_BUILD names none (the arm64 stage of scripts/test sets it)";
    }
  }

  const ProgramHost native_ = ProgramHost::native();
  const ProgramHost arm64_ = ProgramHost::under_test();
};

TEST_F(SameText, RandomSessions) {
  const std::vector<std::string> arguments = {"--random", RANDOM_SEED, RANDOM_SESSIONS};
  const std::string native = trace(native_, arguments);
  ASSERT_GT(native.size(), 1000000u);
  const std::string differences = compare(std::string(RANDOM_SESSIONS) + " random sessions", native, trace(arm64_, arguments));
  EXPECT_TRUE(differences.empty()) << differences;
}

TEST_F(SameText, Recordings) {
  std::vector<std::string> recordings;
  for (const auto& entry : std::filesystem::directory_iterator(CORVANEL_RECORDINGS_FOLDER)) {
    if (entry.path().extension() == ".psxrec") recordings.push_back(entry.path().string());
  }
  ASSERT_FALSE(recordings.empty()) << CORVANEL_RECORDINGS_FOLDER;
  for (const std::string& recording : recordings) {
    const std::string native = trace(native_, {"--recording", recording});
    ASSERT_GT(native.size(), 100000u) << recording;
    const std::string differences =
        compare(std::filesystem::path(recording).filename().string(), native, trace(arm64_, {"--recording", recording}));
    EXPECT_TRUE(differences.empty()) << differences;
  }
}

}  // namespace
}  // namespace corvanel::e2e

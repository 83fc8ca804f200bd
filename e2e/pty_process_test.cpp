// The harness's own process start: what the child finds in its environment.
#include "e2e/pty_process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/inherited_variables.h"

namespace corvanel::e2e {
namespace {

constexpr double WAIT_S = 10.0;

// The lines NAME=VALUE of `env`'s output, each name with every value it had.
std::multimap<std::string, std::string> variables_of(const std::string& listing) {
  // A multimap keeps a name that stands twice in the child's environment visible as two values; a
  // map would hide the duplicate.
  std::multimap<std::string, std::string> variables;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    // Only the first equals sign splits, so A=b=c gives the value b=c.
    if (equals != std::string::npos) variables.emplace(line.substr(0, equals), line.substr(equals + 1));
  }
  return variables;
}

// The values `name` has in `variables`, in order.
std::vector<std::string> values_of(const std::multimap<std::string, std::string>& variables, const std::string& name) {
  std::vector<std::string> values;
  // A name that is not there gives an empty range and so an empty list, which the cases below use
  // for a variable that is not set.
  const auto [first, last] = variables.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

std::multimap<std::string, std::string> environment_of_child(
    const std::vector<std::pair<std::string, std::string>>& given) {
  ProcessOptions options;
  options.program = "/usr/bin/env";
  options.environment = given;
  options.output_on_terminal = false;
  PtyProcess child(options);
  // wait_for_exit also joins the reader thread, so output() below holds all that env printed.
  const auto status = child.wait_for_exit(WAIT_S);
  EXPECT_TRUE(status && status->exited && status->code == 0) << child.error_output();
  return variables_of(child.output());
}

TEST(PtyProcess, AVariableTheTestGivesReplacesTheInheritedOneAndOnlyChosenOnesAreInherited) {
  // The space, the non-ASCII letter and the closing slash show that the parent's path reaches the
  // child byte for byte.
  const std::string odd_parent = testing::TempDir() + "odd tmp \xC3\xA9/";
  std::filesystem::create_directories(odd_parent);
  const InheritedVariables inherited({{"CF_STANDIN_NOTIFY_DIR", "/nowhere/notify"},
                                      {"COLUMNS", "7"},
                                      {"TMPDIR", odd_parent},
                                      {"CORVANEL_HARNESS_GIVEN", "inherited"},
                                      {"CORVANEL_HARNESS_KEPT", "kept"}});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> given;
    std::map<std::string, std::vector<std::string>> expected;  // an empty list: not set
  };
  // In the first case child_environment drops the inherited CORVANEL_HARNESS_GIVEN, skips "first"
  // because a later entry has the same name, and so passes "second" alone. The second case leaves
  // TMPDIR out, as its value ends in random characters.
  const Case cases[] = {
      {"given replaces inherited, the last given wins",
       {{"CF_STANDIN_NOTIFY_DIR", "/given/notify"}, {"CORVANEL_HARNESS_GIVEN", "first"},
        {"CORVANEL_HARNESS_GIVEN", "second"}, {"COLUMNS", "99"}, {"TMPDIR", "/given/tmp"}},
       {{"CF_STANDIN_NOTIFY_DIR", {"/given/notify"}}, {"CORVANEL_HARNESS_GIVEN", {"second"}},
        {"COLUMNS", {"99"}}, {"TMPDIR", {"/given/tmp"}}, {"CORVANEL_HARNESS_KEPT", {"kept"}}}},
      {"nothing given: the harness's knobs are not inherited, the rest is",
       {},
       {{"CF_STANDIN_NOTIFY_DIR", {}}, {"COLUMNS", {}}, {"CORVANEL_HARNESS_GIVEN", {"inherited"}},
        {"CORVANEL_HARNESS_KEPT", {"kept"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto variables = environment_of_child(c.given);
    for (const auto& [name, values] : c.expected) EXPECT_EQ(values_of(variables, name), values) << name;
  }
  // Without a TMPDIR given, the child's is a folder of its own inside the caller's.
  const auto temporary = values_of(environment_of_child({}), "TMPDIR");
  // Stops the test here on an empty list, which temporary[0] could not index.
  ASSERT_EQ(temporary.size(), 1u);
  // odd_parent ends in a slash and PtyProcess adds its own, hence the double slash; rfind from
  // position 0 tests for a prefix.
  EXPECT_EQ(temporary[0].rfind(odd_parent + "/corvanel-e2e-", 0), 0u) << temporary[0];
}

}  // namespace
}  // namespace corvanel::e2e

#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvanel::e2e {

// Sets variables in this process's own environment, as a caller's shell would have them, for
// the children it starts to inherit; the object's end puts back what was there (or unsets).
// Not for tests that run threads which read the environment meanwhile.
class InheritedVariables {
 public:
  explicit InheritedVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [name, value] : variables) {
      const char* before = ::getenv(name.c_str());
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~InheritedVariables() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }
  InheritedVariables(const InheritedVariables&) = delete;
  InheritedVariables& operator=(const InheritedVariables&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace corvanel::e2e

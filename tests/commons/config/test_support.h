#pragma once
// Helpers of the configuration tests: a scoped environment variable and a temporary directory.

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/temp_tree.h"

namespace tessaly::config::testing {

// Sets (or unsets) one variable and restores the previous state when released.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = ::getenv(name)) {
      m_old = old;
    }
    apply(value);
  }
  ~ScopedEnv() { apply(m_old); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(m_name.c_str());
    }
  }
  std::string m_name;
  std::optional<std::string> m_old;
};

// A private temporary directory, removed with its content on release.
using ScopedTempDir = ::tessaly::testing::TempTree;

}  // namespace tessaly::config::testing

/*
 * Checks path expansion and absolutizing, then the default state directory. The table test passes
 * home and working directory as arguments, so it never touches the process environment. The second
 * test sets HOME and INSTALLER_STATE_DIR for real and relies on EnvironmentGuard to restore both
 * when it returns.
 */
#include "commons/context/store/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaly {
namespace {

TEST(StatePathsTest, ExpandAndAbsolutizeTable) {
  const std::optional<std::string> home = "/home/op";
  const std::optional<std::string> cwd = "/work/dir";
  struct Case {
    std::string input;
    std::string expected;
  };
  // Only a bare ~ or ~/ expands, while ~user and $HOME stay literal and are joined to the working
  // directory. Repeated slashes and single dots drop out, .. is kept as written, and a trailing
  // slash survives: a/./b/../c/ becomes /work/dir/a/b/../c/.
  const std::vector<Case> cases = {
      {"~", "/home/op"},
      {"~/x", "/home/op/x"},
      {"~user/x", "/work/dir/~user/x"},
      {"", ""},
      {"a/./b/../c/", "/work/dir/a/b/../c/"},
      {"a//b", "/work/dir/a/b"},
      {"/abs/./x/", "/abs/x/"},
      {"$HOME/x", "/work/dir/$HOME/x"},
      {"/", "/"},
      {".", "/work/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand_and_absolutize_with(c.input, home, cwd), c.expected) << c.input;
  }
  // Without a (UTF-8) home the tilde stays; without a working directory relative paths stay.
  EXPECT_EQ(expand_and_absolutize_with("~/x", std::nullopt, cwd), "/work/dir/~/x");
  // The expanded tilde already gives an absolute path, so the missing working directory changes
  // nothing here.
  EXPECT_EQ(expand_and_absolutize_with("~/x", home, std::nullopt), "/home/op/x");
  EXPECT_EQ(expand_and_absolutize_with("rel", home, std::nullopt), "rel");
}

class EnvironmentGuard {
 public:
  // Saves each variable's text, or the fact that it was unset, before the test changes it.
  explicit EnvironmentGuard(std::vector<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  // Set variables get their old text back and unset ones are removed, so later tests see the
  // environment unchanged.
  ~EnvironmentGuard() {
    for (const auto& [name, value] : m_saved) {
      if (value) {
        ::setenv(name, value->c_str(), 1);
      } else {
        ::unsetenv(name);
      }
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST(StatePathsTest, DefaultStateDirFollowsTheEnvironment) {
  // Built before the first setenv so that both variables are saved untouched.
  EnvironmentGuard guard({"INSTALLER_STATE_DIR", "HOME"});
  ::setenv("HOME", "/home/op", 1);
  ::unsetenv("INSTALLER_STATE_DIR");
  EXPECT_EQ(default_state_dir(), "/home/op/.zuvo-installer");
  EXPECT_FALSE(state_dir_variable_is_empty());
  // Empty would be the working directory: it counts as unset.
  ::setenv("INSTALLER_STATE_DIR", "", 1);
  EXPECT_EQ(default_state_dir(), "/home/op/.zuvo-installer");
  EXPECT_TRUE(state_dir_variable_is_empty());
  ::setenv("INSTALLER_STATE_DIR", "~/s", 1);
  EXPECT_EQ(default_state_dir(), "/home/op/s");
  ::setenv("INSTALLER_STATE_DIR", "rel/s", 1);
  // A relative value is resolved against the process working directory, so the expectation uses
  // the same function instead of a fixed path.
  EXPECT_EQ(default_state_dir(), expand_and_absolutize("rel/s").native());
  EXPECT_TRUE(default_state_dir().starts_with("/"));
}

}  // namespace
}  // namespace tessaly

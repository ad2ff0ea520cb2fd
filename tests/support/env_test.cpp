/*
 * Checks the environment helpers. env_var returns a variable only when it is set and valid UTF-8,
 * while env_var_bytes returns its raw bytes. home_dir prefers a non-empty HOME and falls back to
 * the password database, add_unset_env_vars adds only names not yet set, and tilde expansion
 * rewrites only a leading "~" or "~/". EnvScope saves a variable's raw bytes on construction and
 * restores or unsets it on destruction, so each case leaves the process environment as it found
 * it.
 */
#include "support/env.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace tessaly {
namespace {

// Sets (or with nullopt unsets) a variable for the scope and restores it afterwards.
class EnvScope {
 public:
  // The old value is read with env_var_bytes rather than env_var, so a value that is not UTF-8 is
  // restored byte for byte instead of being dropped as absent.
  EnvScope(const char* name, std::optional<std::string> value)
      : m_name(name), m_old(env_var_bytes(name)) {
    set(value);
  }
  ~EnvScope() { set(m_old); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      setenv(m_name, value->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  const char* m_name;
  std::optional<std::string> m_old;
};

// Asks the password database directly, ignoring HOME, for the directory that home_dir should fall
// back to; returns an empty string when there is no entry or no directory.
std::string password_database_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

TEST(EnvTest, VariablePresence) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},  // set and empty is present
      {"d\xC3\xA9j\xC3\xA0", "d\xC3\xA9j\xC3\xA0"},
      {"bad\xFF", std::nullopt},  // not UTF-8: absent
  };
  for (const auto& c : cases) {
    EnvScope scope("TESSALY_TEST_VAR", c.value);
    EXPECT_EQ(env_var("TESSALY_TEST_VAR"), c.expected) << c.value.value_or("<unset>");
    EXPECT_EQ(env_var_bytes("TESSALY_TEST_VAR"), c.value);
  }
}

TEST(EnvTest, HomeDirectoryRule) {
  const std::string database = password_database_home();
  ASSERT_FALSE(database.empty()) << "the test user needs a home in the password database";
  {
    EnvScope home("HOME", "/home/operator");
    EXPECT_EQ(home_dir(), std::filesystem::path("/home/operator"));
  }
  // An empty HOME and an unset HOME are both expected to fall back to the database entry.
  for (const auto& value : {std::optional<std::string>(""), std::optional<std::string>()}) {
    EnvScope home("HOME", value);
    EXPECT_EQ(home_dir(), std::filesystem::path(database));
  }
}

TEST(EnvTest, AddsOnlyVariablesThatAreNotSet) {
  EnvScope set("TESSALY_TEST_SET", "outer");
  EnvScope empty("TESSALY_TEST_EMPTY", "");
  EnvScope added("TESSALY_TEST_ADDED", std::nullopt);
  EnvScope repeated("TESSALY_TEST_REPEATED", std::nullopt);
  const std::pair<std::string, std::string> variables[] = {
      {"TESSALY_TEST_SET", "inner"},       {"TESSALY_TEST_EMPTY", "inner"},
      {"TESSALY_TEST_ADDED", "a=b c"},     {"TESSALY_TEST_REPEATED", "first"},
      {"TESSALY_TEST_REPEATED", "second"},
  };
  add_unset_env_vars(variables);
  EXPECT_EQ(env_var("TESSALY_TEST_SET"), "outer");
  EXPECT_EQ(env_var("TESSALY_TEST_EMPTY"), "");
  EXPECT_EQ(env_var("TESSALY_TEST_ADDED"), "a=b c");
  // For a name listed twice, the first value wins, since once it is added the name counts as set.
  EXPECT_EQ(env_var("TESSALY_TEST_REPEATED"), "first");
  // The environment stays the C library's to change.
  ASSERT_EQ(setenv("TESSALY_TEST_ADDED", "changed", 1), 0);
  EXPECT_EQ(env_var("TESSALY_TEST_ADDED"), "changed");
}

TEST(EnvTest, TildeExpansion) {
  EnvScope home("HOME", "/home/op");
  const std::pair<std::string, std::string> cases[] = {
      {"~", "/home/op"},
      {"~/", "/home/op/"},
      {"~/state", "/home/op/state"},
      {"~//state", "/home/op/state"},
      {"~/a/b", "/home/op/a/b"},
      {"~user/x", "~user/x"},
      {"a/~/b", "a/~/b"},
      {"/abs", "/abs"},
      {"", ""},
  };
  // The path form and the text form must agree on every case: "~user" and a tilde after the start
  // stay as written, a doubled slash after "~" collapses, and the empty string stays empty.
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(expand_tilde(input).native(), expected) << input;
    EXPECT_EQ(expand_tilde_text(input), expected) << input;
  }
  // The text form takes only a home directory that can be shown as text.
  EnvScope bad_home("HOME", "/home/\xff");
  EXPECT_EQ(expand_tilde(std::string("~/x")).native(), "/home/\xff/x");
  EXPECT_EQ(expand_tilde_text("~/x"), "~/x");
}

}  // namespace
}  // namespace tessaly

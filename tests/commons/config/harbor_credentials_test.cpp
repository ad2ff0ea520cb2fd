/*
 * Checks how the Harbor registry host, user name and password are resolved from four sources:
 * override cells, the INSTALLER_HARBOR_* environment variables, the configured settings.harbor
 * block and build defaults. A table-driven test feeds each combination through the resolve helper,
 * which sets the variables for one call and turns the result into plain strings. Other tests check
 * host validation and its message, the source each user name reports, the single-setting rule, the
 * process-wide defaults and the set-once override cell. The environment is process-wide, so
 * ScopedEnv guards restore each variable a test changes.
 */
#include "commons/config/harbor_credentials.h"

#include <gtest/gtest.h>

#include "commons/config/overrides.h"
#include "commons/config/test_support.h"

namespace tessaly::config {
namespace {

using testing::ScopedEnv;

// Build defaults handed to the resolver; their host is a valid host name, so rows that fall
// through to the last source succeed.
constexpr HarborDefaults k_defaults{"registry.example", "default-user", "default-pw"};

// Inputs for one resolution: the *_cell fields are override cells, the *_var fields the
// environment variables and harbor the configured block. An absent optional means the source is
// not given at all, which is not the same as an empty string.
struct Sources {
  std::optional<std::string> host_cell = {};
  std::optional<std::string> user_cell = {};
  std::optional<std::string> password_cell = {};
  std::optional<std::string> host_var = {};
  std::optional<std::string> user_var = {};
  std::optional<std::string> password_var = {};
  std::optional<HarborConfig> harbor = {};
};

// Plain strings, so rows compare with EXPECT_EQ; the password is revealed from its SecretString.
struct Expected {
  std::string host, username, password;
};

// Returns std::nullopt both when resolution fails and when it yields no credentials; a failure
// also trips the expectation below, so a row expecting nullopt really expects the no-credentials
// outcome.
std::optional<Expected> resolve(const Sources& s) {
  ScopedEnv host("INSTALLER_HARBOR_HOST", s.host_var);
  ScopedEnv user("INSTALLER_HARBOR_USERNAME", s.user_var);
  ScopedEnv password("INSTALLER_HARBOR_PASSWORD", s.password_var);
  // The password override must be a SecretString, so it is built here and stays in scope until the
  // resolver has read it through the pointer.
  std::optional<SecretString> password_cell;
  if (s.password_cell) {
    password_cell = SecretString(*s.password_cell);
  }
  // A null pointer marks an absent override; the others point into s, which outlives the call.
  HarborOverrides overrides{s.host_cell ? &*s.host_cell : nullptr,
                            s.user_cell ? &*s.user_cell : nullptr,
                            password_cell ? &*password_cell : nullptr};
  auto resolved = resolve_harbor_credentials(s.harbor, overrides, k_defaults);
  // The streamed message is evaluated only when the expectation fails, that is when resolved holds
  // an error, so error() is never read on success.
  EXPECT_TRUE(resolved.has_value()) << resolved.error().value;
  // The outer test catches a refused resolution, the inner one a success with no credentials, such
  // as a blank host.
  if (!resolved || !*resolved) {
    return std::nullopt;
  }
  const HarborCredentials& credentials = **resolved;
  return Expected{credentials.host, credentials.username,
                  std::string(credentials.password.reveal())};
}

HarborConfig configured(std::string url, std::string username, std::string password) {
  return HarborConfig{std::move(url), std::move(username), SecretString(password)};
}

TEST(HarborCredentials, Precedence) {
  struct Case {
    const char* name;
    Sources sources;
    std::optional<Expected> expected;
  };
  // Each field is resolved on its own in the order cell, variable, configured block, default, and
  // an empty cell or variable still wins. An empty host cell, a blank host variable or a
  // whitespace-only configured url yields no credentials, yet an empty configured url falls back
  // to the default host. An empty configured password falls through while an empty configured
  // username is kept; only the host is trimmed.
  const Case cases[] = {
      {"no sources", {}, Expected{"registry.example", "default-user", "default-pw"}},
      {"configured",
       {.harbor = configured("cfg.host", "cfg-user", "cfg-pw")},
       Expected{"cfg.host", "cfg-user", "cfg-pw"}},
      {"variables over configuration",
       {.host_var = "var.host",
        .user_var = "var-user",
        .password_var = "var-pw",
        .harbor = configured("cfg.host", "cfg-user", "cfg-pw")},
       Expected{"var.host", "var-user", "var-pw"}},
      {"cells over variables",
       {.host_cell = "cell.host",
        .user_cell = "cell-user",
        .password_cell = "cell-pw",
        .host_var = "var.host",
        .user_var = "var-user",
        .password_var = "var-pw"},
       Expected{"cell.host", "cell-user", "cell-pw"}},
      {"empty host cell",
       {.host_cell = "", .host_var = "var.host", .harbor = configured("cfg.host", "u", "")},
       std::nullopt},
      {"blank host variable", {.host_var = " \t"}, std::nullopt},
      {"blank configured url", {.harbor = configured("  ", "u", "")}, std::nullopt},
      {"host variable padded",
       {.host_var = "\xe3\x80\x80 var.host\n"},
       Expected{"var.host", "default-user", "default-pw"}},
      {"empty username cell",
       {.user_cell = "", .user_var = "var-user"},
       Expected{"registry.example", "", "default-pw"}},
      {"empty password variable",
       {.password_var = ""},
       Expected{"registry.example", "default-user", ""}},
      {"empty configured username",
       {.harbor = configured("cfg.host", "", "")},
       Expected{"cfg.host", "", "default-pw"}},
      {"empty configured url",
       {.harbor = configured("", "u", "p")},
       Expected{"registry.example", "u", "p"}},
      {"non-UTF-8 variables are absent",
       {.host_var = "\xff",
        .user_var = "\xfe",
        .password_var = "\xff",
        .harbor = configured("cfg.host", "cfg-user", "")},
       Expected{"cfg.host", "cfg-user", "default-pw"}},
      {"username and password kept untrimmed",
       {.user_var = " u ", .password_var = " p "},
       Expected{"registry.example", " u ", " p "}},
  };
  // ASSERT_EQ ends the test on a presence mismatch, so c.expected is dereferenced only when it
  // holds a value.
  for (const Case& c : cases) {
    auto got = resolve(c.sources);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->host, c.expected->host) << c.name;
      EXPECT_EQ(got->username, c.expected->username) << c.name;
      EXPECT_EQ(got->password, c.expected->password) << c.name;
    }
  }
}

// The host reaches helm's command line and the nodes' registry configuration: one that is not
// host[:port] is refused, naming where it came from.
TEST(HarborCredentials, HostThatIsNotHostAndPortIsRefusedNamingItsSource) {
  // source is the name the error gives for where the host came from, and value the host as
  // reported, after trimming.
  struct Case {
    Sources sources;
    std::string source;
    std::string value;
  };
  const Case cases[] = {
      {{.host_cell = "--registry-config=/x"}, "--harbor-host", "--registry-config=/x"},
      {{.host_var = " reg test "}, "INSTALLER_HARBOR_HOST", "reg test"},
      {{.host_var = "reg.test/charts"}, "INSTALLER_HARBOR_HOST", "reg.test/charts"},
      {{.host_var = "reg.test?x=1"}, "INSTALLER_HARBOR_HOST", "reg.test?x=1"},
      {{.harbor = configured("https://reg.test", "u", "")},
       "settings.harbor.url",
       "https://reg.test"},
  };
  for (const Case& c : cases) {
    ScopedEnv host("INSTALLER_HARBOR_HOST", c.sources.host_var);
    // Only the host override is passed; the user and password overrides are left at their
    // defaults.
    HarborOverrides overrides{c.sources.host_cell ? &*c.sources.host_cell : nullptr};
    const auto resolved = resolve_harbor_credentials(c.sources.harbor, overrides, k_defaults);
    ASSERT_FALSE(resolved.has_value()) << c.value;
    EXPECT_EQ(resolved.error(), (ConfigError::InvalidHarborHost{c.source, c.value}));
    // The message quotes the value and names its source, as the error carries both.
    EXPECT_EQ(harbor_host_error(resolved.error()).message(),
              "Invalid registry host \"" + c.value + "\" from " + c.source +
                  ": a registry host is a host name or an IP address with an optional port "
                  "(host[:port])");
  }
  // With the variable unset and no configuration or overrides, the build default host is validated
  // as well and its error names the default as the source.
  ScopedEnv no_host("INSTALLER_HARBOR_HOST", std::nullopt);
  const auto from_default =
      resolve_harbor_credentials(std::nullopt, {}, HarborDefaults{"a b", "u", "p"});
  ASSERT_FALSE(from_default.has_value());
  EXPECT_EQ(from_default.error(), (ConfigError::InvalidHarborHost{"the build's default", "a b"}));
  // Addresses and ports pass.
  for (const std::string host : {"10.0.0.5:5000", "[fd00::5]:443", "reg.test:8443"}) {
    ScopedEnv given("INSTALLER_HARBOR_HOST", host);
    const auto resolved = resolve_harbor_credentials(std::nullopt, {}, k_defaults);
    ASSERT_TRUE(resolved.has_value() && resolved->has_value()) << host;
    EXPECT_EQ((*resolved)->host, host);
  }
}

// The user name resolves as the credentials' does, and says where it came from.
TEST(HarborCredentials, UserNameNamesItsSource) {
  struct Case {
    Sources sources;
    std::string username;
    std::string source;
  };
  // The cell beats the variable, an empty variable beats the configured name, a variable with
  // invalid UTF-8 reads as unset so the empty configured name is used, and with nothing given the
  // default is reported.
  const Case cases[] = {
      {{.user_cell = "cell", .user_var = "var", .harbor = configured("h", "cfg", "")},
       "cell",
       "--harbor-username"},
      {{.user_var = "", .harbor = configured("h", "cfg", "")}, "", "INSTALLER_HARBOR_USERNAME"},
      {{.user_var = "\xfe", .harbor = configured("h", "", "")}, "", "settings.harbor.username"},
      {{}, "default-user", "the build's default"},
  };
  for (const Case& c : cases) {
    ScopedEnv user("INSTALLER_HARBOR_USERNAME", c.sources.user_var);
    HarborOverrides overrides{nullptr, c.sources.user_cell ? &*c.sources.user_cell : nullptr};
    const HarborUsername got = resolve_harbor_username(c.sources.harbor, overrides, k_defaults);
    EXPECT_EQ(got.value, c.username) << c.source;
    EXPECT_EQ(got.source, c.source);
    // The full resolution must settle on the same user name as resolve_harbor_username.
    const auto resolved = resolve_harbor_credentials(c.sources.harbor, overrides, k_defaults);
    ASSERT_TRUE(resolved.has_value() && resolved->has_value()) << c.source;
    EXPECT_EQ((*resolved)->username, got.value);
  }
}

// resolve_harbor_setting takes the cell, the variable's name, the configured value and the
// default, and returns the first that is present: an empty cell or an empty variable still counts
// as present, and nullopt comes back only when all four are absent.
TEST(HarborCredentials, SettingResolution) {
  ScopedEnv unset("TESSALY_TEST_SETTING", std::nullopt);
  const std::string cell = "";
  EXPECT_EQ(resolve_harbor_setting(&cell, "TESSALY_TEST_SETTING", "c", "d"), "");
  EXPECT_EQ(resolve_harbor_setting(nullptr, "TESSALY_TEST_SETTING", "c", "d"), "c");
  EXPECT_EQ(resolve_harbor_setting(nullptr, "TESSALY_TEST_SETTING", std::nullopt, "d"), "d");
  EXPECT_EQ(resolve_harbor_setting(nullptr, "TESSALY_TEST_SETTING", std::nullopt, std::nullopt),
            std::nullopt);
  ScopedEnv empty("TESSALY_TEST_SETTING", "");
  EXPECT_EQ(resolve_harbor_setting(nullptr, "TESSALY_TEST_SETTING", "c", "d"), "");
}

// The one-argument overload takes its defaults from the build settings; with the three variables
// unset, two calls must give equal credentials and the debug form must not show the password.
TEST(HarborCredentials, ProcessWideDefaultsComeFromTheBuildSettings) {
  ScopedEnv host("INSTALLER_HARBOR_HOST", std::nullopt);
  ScopedEnv user("INSTALLER_HARBOR_USERNAME", std::nullopt);
  ScopedEnv password("INSTALLER_HARBOR_PASSWORD", std::nullopt);
  auto resolved = resolve_harbor_credentials(std::nullopt);
  ASSERT_TRUE(resolved.has_value() && resolved->has_value());
  const HarborCredentials& first = **resolved;
  EXPECT_FALSE(first.username.empty());
  EXPECT_EQ(first, resolve_harbor_credentials(std::nullopt).value());
  // With an empty password, find("") would match at 0, so a byte not expected in the form is
  // searched for instead.
  EXPECT_EQ(debug_string(first).find(first.password.empty() ? "\x01" : first.password.reveal()),
            std::string::npos);
}

// The first set succeeds even with an empty string; a later set returns false and keeps the first
// value.
TEST(OverrideCells, SetOnlyOnce) {
  SetOnceCell<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set(""));
  EXPECT_FALSE(cell.set("later"));
  ASSERT_NE(cell.get(), nullptr);
  EXPECT_EQ(*cell.get(), "");
}

}  // namespace
}  // namespace tessaly::config

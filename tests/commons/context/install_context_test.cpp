/*
 * Checks that an InstallContext expands the state directory it is given and makes it absolute, and
 * that a new context starts with the given configuration and empty state. Each context gets its
 * own telemetry and progress objects, and these survive a move. HomeScope fixes HOME for one test
 * so that a leading tilde expands to a known path.
 */
#include "commons/context/install_context.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Sets HOME for one test and puts the old value back.
class HomeScope {
 public:
  // Saves HOME only when it is set, so the destructor can tell an unset HOME from an empty one and
  // restore exactly what was there.
  explicit HomeScope(const char* home) {
    if (const char* old = ::getenv("HOME")) m_old = old;
    ::setenv("HOME", home, 1);
  }
  ~HomeScope() {
    if (m_old) {
      ::setenv("HOME", m_old->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was unset before the scope; the destructor then unsets HOME rather than
  // setting it to an empty string.
  std::optional<std::string> m_old;
};

TEST(InstallContextTest, StateDirectoryIsExpandedAndAbsolute) {
  const HomeScope home("/home/op");
  const std::string cwd = fs::current_path().string();
  // Only a bare tilde prefix expands, so "~other/x" stays literal under the working directory. A
  // "." segment is dropped but ".." is kept, and a trailing slash survives. An empty input stays
  // empty. A byte that is not UTF-8 comes back replaced by a three-byte sequence, not kept as is.
  const std::pair<std::string, std::string> cases[] = {
      {"~/state", "/home/op/state"},
      {"rel/./x/../y/", cwd + "/rel/x/../y/"},
      {"~other/x", cwd + "/~other/x"},
      {"", ""},
      {std::string("/s/\xff"), "/s/\xef\xbf\xbd"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(InstallContext(config::Config{}, given).state_dir.string(), expected) << given;
  }
}

TEST(InstallContextTest, NewContextStartsEmptyAndSharesNothing) {
  config::Config config;
  config.settings.name = "prod";
  InstallContext first(config, "/s");
  const InstallContext second(config::Config{}, "/s");
  EXPECT_EQ(first.config, config);
  EXPECT_EQ(first.state, State{});
  EXPECT_TRUE(first.completed_steps_hashes.empty());
  EXPECT_TRUE(first.secret_providers.empty() && first.value_providers.empty());
  EXPECT_FALSE(first.deployed_releases);
  // ASSERT rather than EXPECT, because the lines below dereference both pointers.
  ASSERT_TRUE(first.telemetry && first.progress);
  // Two contexts built separately hold distinct telemetry and progress objects, so a report to one
  // never reaches the other.
  EXPECT_NE(first.telemetry, second.telemetry);
  EXPECT_NE(first.progress, second.progress);
  EXPECT_EQ(first.telemetry->snapshot(), TelemetryEvent{});
  EXPECT_NE(dynamic_cast<NoopProgressObserver*>(first.progress.get()), nullptr);
  // The default observer is the no-op one, so reporting a failure through it only needs to return.
  first.progress->on_event(
      ProgressEvent{std::nullopt, "vm", "Provision", "boom", "boom: cause", ProgressKind::Failed});

  // The raw pointer is taken before the move, so the check below shows that the moved-to context
  // holds the same telemetry object and not a fresh one.
  const auto* telemetry = first.telemetry.get();
  const InstallContext moved(std::move(first));
  EXPECT_EQ(moved.telemetry.get(), telemetry);
  EXPECT_EQ(moved.config.settings.name, "prod");
}

}  // namespace
}  // namespace tessaly

/*
 * Runs probe_tool_version against shell-script tools placed in a scratch directory that is made
 * the only PATH entry; ProcessStateGuard restores PATH afterwards. The tests check which versions
 * are parsed from stdout or stderr, the error for a program not on PATH, and that a tool still
 * running at the deadline is ended.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "commons/executors/tasks/dependency/version_probe.h"
#include "test_support.h"

namespace tessaly {
namespace {

using testing::fake_tool;
using testing::ProcessStateGuard;
using testing::read_file;
using testing::ScratchDir;

TEST(ProbeToolVersion, ReadsTheVersionAToolPrints) {
  ProcessStateGuard guard;
  ScratchDir dir;
  ::setenv("PATH", dir.path().c_str(), 1);
  struct Case {
    std::string out;
    std::string err;
    std::string tail;
    std::string expected;  // version, or the error text
  };
  const Case cases[] = {
      {"v4.0.0+g1", "", "exit 0", "4.0.0"},
      {"", "tool version 2.3.4", "exit 0", "2.3.4"},
      {"v1.2.3.4", "", "exit 0", "1.2.3"},
      {"Client Version: v1.32.0", "", "exit 1", "1.32.0"},
      {"v\u0661.\u0662.\u0663", "", "exit 0", "\u0661.\u0662.\u0663"},
      {"1.2", "release 10", "exit 0",
       "Could not parse version from output.\nStdout: 1.2\nStderr: release 10"},
      {"", "", "exit 3", "Could not parse version from output.\nStdout: \nStderr: "},
  };
  ToolInstallSettings settings;
  for (const Case& c : cases) {
    // Each case rewrites the same script. fake_tool wraps the text in single quotes, so a case
    // must not contain one.
    fake_tool(dir.path() / "tool", c.out, c.err, c.tail);
    ToolDependency tool{BinaryUrl{""}, "tool", {"--version"}, std::nullopt, std::nullopt};
    auto version = probe_tool_version(tool, settings, {});
    EXPECT_EQ(version ? *version : version.error().chain(), c.expected) << c.out << c.err;
  }
}

TEST(ProbeToolVersion, FailsForAMissingProgram) {
  ProcessStateGuard guard;
  ScratchDir dir;
  ::setenv("PATH", dir.path().c_str(), 1);
  ToolDependency tool{BinaryUrl{""}, "absent-tool", {"--version"}, std::nullopt, std::nullopt};
  auto version = probe_tool_version(tool, ToolInstallSettings{}, {});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().chain(), "No such file or directory (os error 2)");
}

TEST(ProbeToolVersion, EndsAHangingToolAtItsDeadline) {
  ProcessStateGuard guard;
  ScratchDir dir;
  ::setenv("PATH", dir.path().c_str(), 1);
  std::filesystem::path pid_file = dir.path() / "pid";
  testing::write_file(dir.path() / "slowtool",
                      "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec /bin/sleep 100\n");
  ToolInstallSettings settings;
  settings.probe_timeout = std::chrono::seconds(1);
  settings.install_kill_grace = std::chrono::milliseconds(200);
  ToolDependency tool{BinaryUrl{""}, "slowtool", {}, std::nullopt, std::nullopt};
  auto version = probe_tool_version(tool, settings, {});
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().chain(), "'slowtool' did not exit within 1 seconds");
  pid_t pid = std::stoi(read_file(pid_file));
  // ESRCH means no process with that pid remains, so the probe killed it and waited for it.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace tessaly

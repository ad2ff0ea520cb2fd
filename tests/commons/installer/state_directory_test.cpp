// The run's state directory before anything in it is read or written: whose directory is used,
// links where state files belong, and the lock that the run (and its wizard) holds.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commons/installer/run_installation.h"
#include "support/files.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class StateDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = TempDir::create("state-directory-");
    ASSERT_TRUE(temp);
    m_temp.emplace(std::move(*temp));
  }
  fs::path dir() const { return m_temp->path() / "state"; }

  std::optional<TempDir> m_temp;
};

// Refused directories are refused before anything is written into them, whatever they hold.
TEST_F(StateDirectoryTest, AForeignOrSharedDirectoryIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    unsigned mode;
    uid_t owner;
    std::string reason;
  };
  const bool root = ::geteuid() == 0;
  const Case cases[] = {
      {"group-writable", 0770, ::geteuid(), "writable by others than its owner (mode 0770)"},
      {"world-writable", 0777, ::geteuid(), "writable by others than its owner (mode 0777)"},
      {"another user's", 0755, 65534, "owned by another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != ::geteuid() && !root) continue;  // giving a directory away needs root
    fs::remove_all(dir());
    fs::create_directory(dir());
    ASSERT_TRUE(write_file_atomic(dir() / "config.yaml", "kept\n"));
    ASSERT_EQ(::chmod(dir().c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir().c_str(), c.owner, ::getegid()), 0);

    const auto prepared = prepare_state_directory(dir());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().chain(),
              "State directory '" + dir().string() + "' is " + c.reason +
                  ": a state directory must belong to you or root and be writable by its owner "
                  "alone; pick another location with --state-path or $INSTALLER_STATE_DIR");
    EXPECT_EQ(names_in(dir()), std::vector<std::string>{"config.yaml"});
    EXPECT_EQ(read_file(dir() / "config.yaml").value_or(""), "kept\n");
  }
}

TEST_F(StateDirectoryTest, AMissingDirectoryIsMadePrivateAndHeld) {
  const auto prepared = prepare_state_directory(dir() / "nested");
  ASSERT_TRUE(prepared) << prepared.error().chain();
  struct stat info {};
  ASSERT_EQ(::stat((dir() / "nested").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  const auto second = prepare_state_directory(dir() / "nested");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(), "Another installation is running with state directory '" +
                                        (dir() / "nested").string() + "' (pid " +
                                        std::to_string(::getpid()) + ")");
}

// A run refused because another one holds the directory writes nothing into it, not even the
// write probe (a file made and removed again changes the directory's modification time).
TEST_F(StateDirectoryTest, ARunRefusedByAnotherOnesHoldLeavesNoTrace) {
  const auto held = prepare_state_directory(dir());
  ASSERT_TRUE(held) << held.error().chain();
  const struct timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir().c_str(), long_ago, 0), 0);

  const auto second = prepare_state_directory(dir());
  ASSERT_FALSE(second);
  EXPECT_THAT(second.error().chain(), ::testing::StartsWith("Another installation is running"));
  struct stat info {};
  ASSERT_EQ(::stat(dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, long_ago[1].tv_sec);
  EXPECT_EQ(info.st_mtim.tv_nsec, 0);
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{".installer.lock"});
}

// A directory that takes no file is reported by what the probe would say, whichever of the lock
// file and the probe it refuses first; nothing is left in it.
TEST_F(StateDirectoryTest, ADirectoryThatTakesNoFileIsNotWritable) {
  if (!fs::is_directory("/sys")) GTEST_SKIP() << "no /sys";
  const auto prepared = prepare_state_directory(StateDir("/sys"));
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().chain(),
            "State directory '/sys' is not writable: permission denied. Pick a writable location "
            "with --state-path or $INSTALLER_STATE_DIR");
  EXPECT_FALSE(fs::exists("/sys/.installer.lock"));
}

TEST_F(StateDirectoryTest, ALinkWhereAStateFileBelongsIsRefusedByName) {
  fs::create_directory(dir());
  fs::create_symlink(m_temp->path() / "outside", dir() / "known_hosts");
  const auto prepared = prepare_state_directory(dir());
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error().chain(),
            "State file '" + (dir() / "known_hosts").string() +
                "' is a symbolic link, which is not followed: remove it, or pick another location "
                "with --state-path or $INSTALLER_STATE_DIR");
  EXPECT_FALSE(fs::exists(m_temp->path() / "outside"));
}

// The wizard runs while the run holds the directory, so another run cannot start before the
// wizard's configuration is written; the run keeps holding it in its result.
TEST_F(StateDirectoryTest, TheWizardRunsWhileTheRunHoldsTheDirectory) {
  std::optional<Error> seen_by_wizard;
  RunServices services;
  services.wizard = [&](std::optional<config::Config>) -> Result<config::Config> {
    auto other = StateDirLock::acquire(dir());
    if (!other) seen_by_wizard = other.error();
    return Error("the operator left");
  };
  ConfigurationRequest request;
  request.state_dir = dir();

  RunResult result = run_installation(request, std::make_shared<TelemetryRecorder>(), services);

  ASSERT_TRUE(result.outcome.error);
  EXPECT_EQ(result.outcome.error->kind(), InstallerErrorKind::MissingConfiguration);
  ASSERT_TRUE(seen_by_wizard);
  EXPECT_EQ(seen_by_wizard->chain(), "Another installation is running with state directory '" +
                                         dir().string() + "' (pid " + std::to_string(::getpid()) +
                                         ")");
  EXPECT_TRUE(result.state_dir_lock.held());
  EXPECT_FALSE(StateDirLock::acquire(dir()));
  result.state_dir_lock = StateDirLock();
  EXPECT_TRUE(StateDirLock::acquire(dir()));
}

}  // namespace
}  // namespace tessaly

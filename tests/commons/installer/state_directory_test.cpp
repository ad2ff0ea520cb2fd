// The run's state directory before anything in it is read or written: whose directory is used,
// links where state files belong, and the lock that the run (and its wizard) holds.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

constexpr uid_t k_nobody = 65534;

// What prepare_state_directory answers in a child process that runs as user and group 65534:
// the error's chain, "held", or "<unreachable>" when that user cannot reach the directory (the
// directory itself may refuse them).
std::string prepared_by_nobody(const fs::path& state_dir) {
  int out[2];
  if (::pipe(out) != 0) return "<no pipe>";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    std::string answer = "<privileges kept>";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(k_nobody, k_nobody, k_nobody) == 0 &&
        ::setresuid(k_nobody, k_nobody, k_nobody) == 0) {
      if (::access(state_dir.parent_path().c_str(), X_OK) != 0) {
        answer = "<unreachable>";
      } else {
        const auto prepared = prepare_state_directory(state_dir);
        answer = prepared ? "held" : prepared.error().chain();
      }
    }
    const bool sent =
        ::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(out[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(out[0]);
  if (child > 0) ::waitpid(child, nullptr, 0);
  return answer;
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

// The lock file's own failures name it, with the remedy; a directory that the user cannot enter
// or that takes no probe is not writable, whether the lock file is there or not. Either way the
// refused run leaves the lock file as an earlier run left it, or makes none.
TEST_F(StateDirectoryTest, ARefusedRunNamesTheLockFilesFailureAndLeavesItsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing files to another user needs root";
  struct Case {
    const char* name;
    unsigned dir_mode;                // the directory belongs to the user who runs
    std::optional<uid_t> lock_owner;  // none: no lock file
    unsigned lock_mode;
    std::string refusal;
  };
  const std::string lock_file = (dir() / ".installer.lock").string();
  const std::string cannot_open =
      "Failed to open lock file '" + lock_file +
      "': once no installer runs on this state directory, remove it, or pick another location "
      "with --state-path or $INSTALLER_STATE_DIR: Permission denied (os error 13)";
  const std::string not_writable =
      "State directory '" + dir().string() +
      "' is not writable: permission denied. Pick a writable location with --state-path or "
      "$INSTALLER_STATE_DIR";
  const Case cases[] = {
      {"root's lock file, left by a run under sudo", 0700, 0, 0600, cannot_open},
      {"a lock file the user may only read", 0700, k_nobody, 0400, cannot_open},
      {"a directory the user may not write, its lock file writable", 0500, k_nobody, 0600,
       not_writable},
      {"a directory the user may not write, no lock file", 0500, std::nullopt, 0, not_writable},
      {"a directory the user may not enter, its lock file writable", 0600, k_nobody, 0600,
       not_writable},
      {"a directory the user may not enter, no lock file", 0600, std::nullopt, 0, not_writable},
  };
  ASSERT_EQ(::chmod(m_temp->path().c_str(), 0711), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir());
    fs::create_directory(dir());
    if (c.lock_owner) {
      ASSERT_TRUE(write_file_atomic(dir() / ".installer.lock", "4242\n"));
      ASSERT_EQ(::chown(lock_file.c_str(), *c.lock_owner, *c.lock_owner), 0);
      ASSERT_EQ(::chmod(lock_file.c_str(), c.lock_mode), 0);
    }
    ASSERT_EQ(::chown(dir().c_str(), k_nobody, k_nobody), 0);
    ASSERT_EQ(::chmod(dir().c_str(), c.dir_mode), 0);

    const std::string answer = prepared_by_nobody(dir());
    if (answer == "<unreachable>") GTEST_SKIP() << "user 65534 cannot reach " << dir();
    EXPECT_EQ(answer, c.refusal);
    if (c.lock_owner) {
      EXPECT_EQ(read_file(lock_file).value_or("<unreadable>"), "4242\n");
      EXPECT_EQ(names_in(dir()), std::vector<std::string>{".installer.lock"});
    } else {
      EXPECT_EQ(names_in(dir()), std::vector<std::string>{});
    }
  }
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

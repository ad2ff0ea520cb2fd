// Whose state directory may be used, what may stand where a state file belongs, and the lock of
// one run, on real directories, links and processes.

#include "commons/context/store/state_dir_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "commons/context/install_context.h"
#include "commons/context/store/file_store.h"
#include "support/files.h"

extern char** environ;

namespace tessaly {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_hint =
    "pick another location with --state-path or $INSTALLER_STATE_DIR";

std::string text_of(const fs::path& path) { return read_file(path).value_or("<unreadable>"); }

class StateDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = TempDir::create("state-dir-");
    ASSERT_TRUE(temp);
    m_temp.emplace(std::move(*temp));
    fs::create_directory(dir());
    fs::permissions(dir(), fs::perms(0700));
  }

  fs::path dir() const { return m_temp->path() / "state"; }
  fs::path outside() const { return m_temp->path() / "outside"; }

  std::optional<TempDir> m_temp;
};

TEST_F(StateDirTest, OnlyADirectoryOfTheUserOrRootThatNoOneElseWritesIsUsed) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    unsigned mode;
    std::optional<uid_t> owner;
    std::string refusal;  // what follows "State directory '<dir>' is "; "" when used
  };
  const Case cases[] = {
      {"private", 0700, std::nullopt, ""},
      {"readable by all", 0755, std::nullopt, ""},
      {"group-writable", 0770, std::nullopt, "writable by others than its owner (mode 0770)"},
      {"world-writable", 0777, std::nullopt, "writable by others than its owner (mode 0777)"},
      {"sticky like /tmp", 01777, std::nullopt, "writable by others than its owner (mode 1777)"},
      {"another user's", 0700, uid_t{65534}, "owned by another user (uid 65534)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner && !root) continue;  // giving a directory away needs root
    ASSERT_EQ(::chmod(dir().c_str(), c.mode), 0);
    ASSERT_EQ(::chown(dir().c_str(), c.owner.value_or(::geteuid()), ::getegid()), 0);
    const auto checked = check_state_directory_owner(dir());
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().chain();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().chain(),
              "State directory '" + dir().string() + "' is " + c.refusal +
                  ": a state directory must belong to you or root and be writable by its owner "
                  "alone; " +
                  std::string(k_hint));
  }
}

// Each state file as a link to a file outside the directory, and as a link to nowhere: named in
// the refusal, and the store neither reads nor writes through it.
TEST_F(StateDirTest, ALinkWhereAStateFileBelongsIsRefusedByName) {
  for (const std::string_view name : k_state_file_names) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(name) + (dangling ? " to nowhere" : " to a file"));
      fs::remove_all(dir());
      fs::create_directory(dir());
      fs::remove(outside());
      if (!dangling) {
        ASSERT_TRUE(write_file_atomic(outside(), "the operator's own\n"));
      }
      const fs::path file = dir() / name;
      fs::create_symlink(outside(), file);

      const auto checked = check_state_files(dir());
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().chain(),
                "State file '" + file.string() +
                    "' is a symbolic link, which is not followed: remove it, or " +
                    std::string(k_hint));

      FileStore store(dir());
      InstallContext context(config::Config{}, dir());
      if (name == k_config_file_name) {
        const auto saved = store.save(context);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "Failed to write config file '" + file.string() + "'");
        EXPECT_EQ(saved.error().root_cause(), k_symbolic_link_refused);
        EXPECT_FALSE(fs::exists(dir() / k_meta_file_name));
        ASSERT_TRUE(
            write_file_atomic(dir() / k_meta_file_name,
                              "status: failed\nmodified_at: 2026-12-13T10:00:00Z\ndata: {}\n"));
        const auto loaded = store.load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), "Failed to read config file '" + file.string() + "'");
      } else if (name == k_meta_file_name) {
        EXPECT_TRUE(*store.has_state());
        const auto loaded = store.load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().chain(), "Failed to read meta file '" + file.string() +
                                              "': " + std::string(k_symbolic_link_refused));
        const auto saved = store.save(context);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message(), "Failed to write meta file '" + file.string() + "'");
        EXPECT_FALSE(store.mark_failed(context));
      } else if (name == k_deployment_id_file_name) {
        const auto id = store.deployment_id();
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().chain(), "Failed to read deployment id file '" + file.string() +
                                          "': " + std::string(k_symbolic_link_refused));
      }
      EXPECT_TRUE(fs::is_symlink(file));
      if (dangling) {
        EXPECT_FALSE(fs::exists(outside()));
      } else {
        EXPECT_EQ(text_of(outside()), "the operator's own\n");
      }
    }
  }
}

// A process that holds the lock; stopped with SIGKILL when dropped.
class Holder {
 public:
  explicit Holder(const fs::path& dir) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      auto lock = StateDirLock::acquire(dir);
      const char answer = lock && lock->record_pid() ? 'y' : 'n';
      if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    m_locked = m_pid > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  ~Holder() { kill(); }

  pid_t pid() const { return m_pid; }
  bool locked() const { return m_locked; }
  void kill() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_locked = false;
};

TEST_F(StateDirTest, ASecondHolderIsRefusedWithTheFirstsPidUntilTheFirstIsKilled) {
  Holder first(dir());
  ASSERT_TRUE(first.locked());
  const fs::path lock_file = dir() / k_lock_file_name;
  EXPECT_EQ(text_of(lock_file), std::to_string(first.pid()) + "\n");
  struct stat info {};
  ASSERT_EQ(::stat(lock_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const auto second = StateDirLock::acquire(dir());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().chain(), "Another installation is running with state directory '" +
                                        dir().string() + "' (pid " + std::to_string(first.pid()) +
                                        ")");
  EXPECT_EQ(text_of(lock_file), std::to_string(first.pid()) + "\n");

  // Taking the lock leaves the text alone; recording the pid replaces it.
  const pid_t first_pid = first.pid();
  first.kill();
  auto after = StateDirLock::acquire(dir());
  ASSERT_TRUE(after) << after.error().chain();
  EXPECT_TRUE(after->held());
  EXPECT_EQ(text_of(lock_file), std::to_string(first_pid) + "\n");
  ASSERT_TRUE(after->record_pid());
  EXPECT_EQ(text_of(lock_file), std::to_string(::getpid()) + "\n");
}

// The lock file keeps the last run's pid until the holder replaces it: a pid names the holder
// only while that process lives.
TEST_F(StateDirTest, TheHolderIsNamedOnlyByTheLivePidItRecorded) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  auto held = StateDirLock::acquire(dir());
  ASSERT_TRUE(held) << held.error().chain();
  const fs::path lock_file = dir() / k_lock_file_name;
  struct Case {
    const char* name;
    std::string text;  // the lock file's text
    std::string pid;   // as the refusal shows it
  };
  const Case cases[] = {
      {"the pid of a run that has ended", std::to_string(gone) + "\n", "unknown"},
      {"the holder's own pid", std::to_string(::getpid()) + "\n", std::to_string(::getpid())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // In place: the lock belongs to the file the holder opened, a replaced one is not locked.
      std::ofstream out(lock_file, std::ios::binary | std::ios::trunc);
      out << c.text;
    }
    const auto second = StateDirLock::acquire(dir());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), "Another installation is running with state directory '" +
                                          dir().string() + "' (pid " + c.pid + ")");
    EXPECT_EQ(text_of(lock_file), c.text);
  }
}

// A program the holder starts does not get the lock: once the holder lets go, another run may
// take it while that program still runs.
TEST_F(StateDirTest, ProgramsStartedByTheHolderDoNotHoldTheLock) {
  auto lock = StateDirLock::acquire(dir());
  ASSERT_TRUE(lock) << lock.error().chain();
  pid_t child = -1;
  const char* argv[] = {"sleep", "30", nullptr};
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ),
            0);
  // The spawn returns while the program's exec may still be closing its copy of the lock's
  // descriptor; once it has, the program must not hold the lock file open.
  const fs::path lock_file = dir() / k_lock_file_name;
  const auto holds_lock_file = [&] {
    std::error_code error;
    for (fs::directory_iterator it(fs::path("/proc") / std::to_string(child) / "fd", error), end;
         !error && it != end; it.increment(error)) {
      if (fs::read_symlink(it->path(), error) == lock_file) return true;
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holds_lock_file() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(holds_lock_file());
  *lock = StateDirLock();
  const auto again = StateDirLock::acquire(dir());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(again) << again.error().chain();
}

TEST_F(StateDirTest, ALinkInPlaceOfTheLockFileIsRefused) {
  ASSERT_TRUE(write_file_atomic(outside(), "kept\n"));
  fs::create_symlink(outside(), dir() / k_lock_file_name);
  const auto lock = StateDirLock::acquire(dir());
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().message(), "State file '" + (dir() / k_lock_file_name).string() +
                                        "' is a symbolic link, which is not followed: remove "
                                        "it, or " +
                                        std::string(k_hint));
  EXPECT_EQ(text_of(outside()), "kept\n");
}

}  // namespace
}  // namespace tessaly

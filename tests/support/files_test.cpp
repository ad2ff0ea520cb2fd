#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

namespace tessaly {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the scope.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
  ~UmaskScope() { ::umask(m_old); }

 private:
  mode_t m_old;
};

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("files-test-");
    ASSERT_TRUE(dir) << dir.error().chain();
    m_dir.emplace(std::move(*dir));
  }
  const fs::path& dir() const { return m_dir->path(); }

 private:
  std::optional<TempDir> m_dir;
};

TEST_F(FilesTest, AtomicWriteReplacesContentWithExactMode) {
  const fs::path target = dir() / "state.yaml";
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  for (const Case c : {Case{022, 0600}, Case{0777, 0640}, Case{0, 0600}, Case{077, 0644}}) {
    UmaskScope scope(c.umask);
    const std::string text = fmt::format("mode {:o}\n", c.mode);
    auto written = write_file_atomic(target, text, c.mode);
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(*read_file(target), text);
    EXPECT_EQ(mode_of(target), c.mode) << "umask " << std::oct << c.umask;
  }
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"state.yaml"});
}

TEST_F(FilesTest, FailedAtomicWriteLeavesOldFileAndNoTemporary) {
  const fs::path target = dir() / "kubeconfig";
  ASSERT_TRUE(write_file_atomic(target, "old content\n"));
  // The kernel refuses to grow a file past RLIMIT_FSIZE: the write fails half-way.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_action {};
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomic(target, std::string(100000, 'n'));
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), EFBIG);
  EXPECT_NE(written.error().chain().find(target.native()), std::string::npos)
      << written.error().chain();
  EXPECT_EQ(*read_file(target), "old content\n");
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"kubeconfig"});
}

TEST_F(FilesTest, AtomicWriteIntoMissingDirectoryFails) {
  auto written = write_file_atomic(dir() / "missing" / "file", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), ENOENT);
}

TEST_F(FilesTest, ReadFileNamesPathOnFailure) {
  auto missing = read_file(dir() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().chain(),
            fmt::format("Failed to read '{}': No such file or directory (os error 2)",
                        (dir() / "nope").native()));
}

TEST_F(FilesTest, PrivateDirectoriesAreCreatedWithParents) {
  UmaskScope scope(0);
  const fs::path existing = dir() / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  const fs::path deep = existing / "a" / "b";
  ASSERT_TRUE(create_private_directories(deep));
  EXPECT_EQ(mode_of(existing), 0755u);  // left alone
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_TRUE(create_private_directories(deep));  // again: nothing to do
  EXPECT_TRUE(create_private_directories(""));

  ASSERT_TRUE(write_file_atomic(dir() / "file", "x"));
  auto blocked = create_private_directories(dir() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().os_error(), ENOTDIR);
}

TEST_F(FilesTest, TempFileIsPrivateNamedAndRemoved) {
  fs::path path;
  {
    auto file = TempFile::create("agent-", ".sock.tmp", dir());
    ASSERT_TRUE(file) << file.error().chain();
    path = file->path();
    const std::string name = path.filename();
    ASSERT_EQ(name.size(), 6 + 6 + 9);
    EXPECT_TRUE(name.starts_with("agent-") && name.ends_with(".sock.tmp")) << name;
    for (const char c : name.substr(6, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(file->write("data"));
    EXPECT_EQ(*read_file(path), "data");
    TempFile moved = std::move(*file);
    EXPECT_EQ(moved.path(), path);
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FilesTest, TempDirRemovesTreeWithoutFollowingLinks) {
  const fs::path outside = dir() / "outside";
  ASSERT_TRUE(create_private_directories(outside));
  ASSERT_TRUE(write_file_atomic(outside / "keep", "keep"));
  fs::path path;
  {
    auto temp = TempDir::create("work-", dir());
    ASSERT_TRUE(temp) << temp.error().chain();
    path = temp->path();
    EXPECT_EQ(mode_of(path), 0700u);
    ASSERT_TRUE(create_private_directories(path / "a" / "b"));
    ASSERT_TRUE(write_file_atomic(path / "a" / "b" / "f", "x"));
    fs::create_directory_symlink(outside, path / "a" / "link");
    fs::create_symlink(outside / "keep", path / "file-link");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(*read_file(outside / "keep"), "keep");
}

TEST_F(FilesTest, FdClosesOnDrop) {
  int raw = -1;
  {
    auto file = TempFile::create("fd-", "", dir());
    ASSERT_TRUE(file);
    Fd fd(::dup(file->fd()));
    raw = fd.get();
    ASSERT_GE(raw, 0);
    Fd other = std::move(fd);
    EXPECT_FALSE(fd.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(other.get(), raw);
  }
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace tessaly

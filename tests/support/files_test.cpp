/*
 * Checks the file helpers: atomic writes (content, exact mode whatever the umask, owner, links,
 * and a failure leaving the old file), bounded reads that accept only regular files, ownership
 * checks, private directory creation, and temporary files and directories with their cleanup
 * sweeps. FilesTest gives each test a fresh TempDir made in SetUp and dropped with the fixture, so
 * directory listings see only what that test made. Tests that change process-wide state (umask,
 * resource limits, signal handlers) restore it before asserting, or do that part in a forked
 * child.
 */
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "testing/hostile_files.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Uses lstat so a link reports its own mode rather than its target's; the mask 07777 keeps the
// permission, setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted so that comparisons do not depend on directory iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the scope.
class UmaskScope {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit UmaskScope(mode_t mask) : m_old(::umask(mask)) {}
  ~UmaskScope() { ::umask(m_old); }

 private:
  mode_t m_old;
};

class FilesTest : public ::testing::Test {
 protected:
  // A fatal ASSERT in SetUp stops the test before its body runs, so dir() is never reached with
  // m_dir empty.
  void SetUp() override {
    auto dir = TempDir::create("files-test-");
    ASSERT_TRUE(dir) << dir.error().chain();
    m_dir.emplace(std::move(*dir));
  }
  const fs::path& dir() const { return m_dir->path(); }

 private:
  // Held in an optional so the fixture can exist before SetUp creates the directory.
  std::optional<TempDir> m_dir;
};

TEST_F(FilesTest, AtomicWriteReplacesContentWithExactMode) {
  const fs::path target = dir() / "state.yaml";
  struct Case {
    mode_t umask;
    mode_t mode;
  };
  // Under umask 077, creating with mode 0644 through open alone would give 0600. Each case expects
  // the requested mode exactly, so the result must not depend on the umask.
  for (const Case c : {Case{022, 0600}, Case{0777, 0640}, Case{0, 0600}, Case{077, 0644}}) {
    UmaskScope scope(c.umask);
    const std::string text = fmt::format("mode {:o}\n", c.mode);
    auto written = write_file_atomic(target, text, c.mode);
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(*read_file(target), text);
    EXPECT_EQ(mode_of(target), c.mode) << "umask " << std::oct << c.umask;
  }
  // Only the target remains, so none of the four writes left a temporary beside it.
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
  // A soft limit of 4096 bytes lets the file start but stops the 100000-byte write partway.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = write_file_atomic(target, std::string(100000, 'n'));
  // The limit and the handler are restored before any ASSERT can return early, so a failure cannot
  // leave them set for later tests.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), EFBIG);
  EXPECT_NE(written.error().chain().find(target.native()), std::string::npos)
      << written.error().chain();
  EXPECT_EQ(*read_file(target), "old content\n");
  // The partly written temporary is gone, and the old content is untouched.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{"kubeconfig"});
}

TEST_F(FilesTest, AtomicWriteFollowsLinksAndKeepsModeOnRequest) {
  struct Case {
    std::string name;
    std::string link;       // what "config" links to ("" for a plain file)
    std::string written;    // the file that ends up with the new text, under dir()
    bool old_file = false;  // `written` exists before, with mode 0640
  };
  // For a link, the final target is rewritten and the link itself stays. With ExistingMode::Keep,
  // a file already present keeps its 0640, while a new one gets the requested 0600.
  const Case cases[] = {
      {"plain file keeps its mode", "", "config", true},
      {"new file gets the mode asked for", "", "config", false},
      {"relative link", "real/target", "real/target", true},
      {"absolute link", (dir() / "real/target").string(), "real/target", true},
      {"dangling link", "real/new", "real/new", false},
      {"chain of links", "hop", "real/target", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same empty layout, because the previous case left its links and
    // files behind.
    fs::remove_all(dir() / "real");
    fs::remove(dir() / "config");
    fs::remove(dir() / "hop");
    fs::create_directory(dir() / "real");
    if (c.old_file) {
      ASSERT_TRUE(write_file_atomic(dir() / c.written, "old", 0640));
    }
    if (!c.link.empty()) {
      fs::create_symlink(c.link, dir() / "config");
    }
    // The chain case first gets config pointing at real/target, like the relative case, then
    // replaces it with config -> hop -> real/target.
    if (c.name == "chain of links") {
      fs::remove(dir() / "config");
      fs::create_symlink("hop", dir() / "config");
      fs::create_symlink("real/target", dir() / "hop");
    }
    // Umask 0 keeps the mask out of the expected modes.
    UmaskScope scope(0);
    ASSERT_TRUE(write_file_atomic(dir() / "config", "new", 0600, ExistingMode::Keep));
    EXPECT_EQ(*read_file(dir() / c.written), "new");
    EXPECT_EQ(mode_of(dir() / c.written), c.old_file ? 0640 : 0600);
    EXPECT_EQ(fs::is_symlink(dir() / "config"), !c.link.empty());
    // No temporary is left in real/: it holds exactly one entry when the written file lives there,
    // and none otherwise.
    EXPECT_EQ(names_in(dir() / "real").size(), c.written.starts_with("real/") ? 1u : 0u);
  }
}

// Links::Refuse: a link at the path, to a file or to nowhere, is neither read nor written
// through, and the link stays; a plain file is read and replaced as usual.
TEST_F(FilesTest, RefusedLinksAreNeitherReadNorWrittenThrough) {
  const fs::path target = dir() / "outside";
  const fs::path path = dir() / "state.yaml";
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "to nowhere" : "to a file");
    fs::remove(target);
    fs::remove(path);
    if (!dangling) {
      ASSERT_TRUE(write_file_atomic(target, "outside\n", 0644));
    }
    fs::create_symlink(target, path);

    // Reading and writing under Links::Refuse both fail with ELOOP and a message naming the path,
    // for a link to an existing file and for a dangling one alike.
    const auto read = read_file(path, k_default_read_limit, Links::Refuse);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain(),
              "Failed to read '" + path.string() + "': " + std::string(k_symbolic_link_refused));
    EXPECT_EQ(read.error().os_error(), ELOOP);
    const auto written =
        write_file_atomic(path, "new\n", 0600, ExistingMode::Replace, Links::Refuse);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().chain(),
              "Failed to write '" + path.string() + "': " + std::string(k_symbolic_link_refused));
    EXPECT_EQ(written.error().os_error(), ELOOP);
    const auto checked = refuse_symbolic_link(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().chain(),
              "'" + path.string() + "' is " + std::string(k_symbolic_link_refused));

    EXPECT_TRUE(fs::is_symlink(path));
    // Nothing was created through the link: the directory holds either the link alone or the link
    // and its untouched target.
    EXPECT_EQ(names_in(dir()).size(), dangling ? 1u : 2u);
    if (!dangling) {
      EXPECT_EQ(*read_file(target), "outside\n");
      EXPECT_EQ(mode_of(target), 0644u);
    }
  }
  fs::remove(path);
  // With the link gone, a missing path passes the check. Two writes in a row then show that a
  // plain file is replaced normally under Links::Refuse.
  EXPECT_TRUE(refuse_symbolic_link(path));
  ASSERT_TRUE(write_file_atomic(path, "plain\n", 0600, ExistingMode::Replace, Links::Refuse));
  ASSERT_TRUE(write_file_atomic(path, "again\n", 0600, ExistingMode::Replace, Links::Refuse));
  EXPECT_EQ(read_file(path, k_default_read_limit, Links::Refuse).value_or(""), "again\n");
  EXPECT_TRUE(refuse_symbolic_link(path));
}

TEST(PrivateOwnership, TheUserOrRootOwnsAndNoOneElseWrites) {
  const uid_t self = ::geteuid();
  struct Case {
    uid_t owner;
    mode_t mode;
    std::string refusal;  // "" when trusted
  };
  // A file or directory of the user, or a root-owned directory, passes; any group or other write
  // bit fails, including on a sticky world-writable directory. The mode in the message is octal
  // without the type bits, so S_IFDIR | 01777 shows as 1777.
  const Case cases[] = {
      {self, S_IFDIR | 0700, ""},
      {self, S_IFREG | 0644, ""},
      {0, S_IFDIR | 0755, ""},
      {self, S_IFDIR | 0720, "writable by others than its owner (mode 0720)"},
      {self, S_IFREG | 0602, "writable by others than its owner (mode 0602)"},
      {0, S_IFDIR | 01777, "writable by others than its owner (mode 1777)"},
      {self + 1 == 0 ? 2 : self + 1, S_IFDIR | 0700,
       fmt::format("owned by another user (uid {})", self + 1 == 0 ? 2 : self + 1)},
  };
  for (const Case& c : cases) {
    // A root-owned case expected to pass is checked only when the test itself runs as root.
    if (c.owner == 0 && self != 0 && c.refusal.empty()) continue;
    // Only uid and mode are filled in, so the check works on a stat record without touching the
    // disk.
    struct stat info {};
    info.st_uid = c.owner;
    info.st_mode = c.mode;
    const auto checked = check_private_ownership(info);
    SCOPED_TRACE(fmt::format("uid {} mode {:o}", c.owner, c.mode));
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << checked.error().chain();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().chain(), c.refusal);
    }
  }
}

TEST_F(FilesTest, AtomicWriteKeepsTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  const fs::path target = dir() / "config";
  ASSERT_TRUE(write_file_atomic(target, "old"));
  ASSERT_EQ(::chown(target.c_str(), 4321, 8765), 0);
  ASSERT_TRUE(write_file_atomic(target, "new"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // Owner and group survive the replacement, and a write that names no mode leaves 0600.
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FilesTest, AtomicWriteIntoMissingDirectoryFails) {
  // No parent directory is created, so the write fails with ENOENT.
  auto written = write_file_atomic(dir() / "missing" / "file", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().os_error(), ENOENT);
}

TEST_F(FilesTest, ReadFileNamesPathOnFailure) {
  auto missing = read_file(dir() / "nope");
  ASSERT_FALSE(missing);
  // The message gives the path, the system's text and its errno number, here 2 for ENOENT.
  EXPECT_EQ(missing.error().chain(),
            fmt::format("Failed to read '{}': No such file or directory (os error 2)",
                        (dir() / "nope").native()));
}

TEST_F(FilesTest, ReadsOnlyRegularFilesUpToTheLimit) {
  const fs::path fifo = dir() / "fifo";
  testing::make_fifo(fifo);
  // 3 << 30 bytes is 3 GiB, far above the 8 MiB limit of its case.
  testing::make_sparse_file(dir() / "sparse", std::uintmax_t{3} << 30);
  ASSERT_TRUE(write_file_atomic(dir() / "small", "0123456789"));
  struct Case {
    fs::path path;
    std::size_t limit;
    std::string cause;
    int os_error;
  };
  // Devices and FIFOs are refused by type with os_error 0, a directory by the system's EISDIR, and
  // oversized files with EFBIG. The limit is shown as 8 MiB for 8 << 20 and as 9 bytes for 9.
  const Case cases[] = {
      {"/dev/zero", 1 << 20, "not a regular file (a character device)", 0},
      {fifo, 1 << 20, "not a regular file (a FIFO)", 0},
      {dir(), 1 << 20, "Is a directory (os error 21)", EISDIR},
      {dir() / "sparse", 8 << 20, "larger than the limit of 8 MiB", EFBIG},
      {dir() / "small", 9, "larger than the limit of 9 bytes", EFBIG},
      // The kernel gives 0 as the size of a file of /proc that holds more.
      {"/proc/self/status", 16, "larger than the limit of 16 bytes", EFBIG},
  };
  for (const auto& c : cases) {
    auto read = testing::with_fifo_deadline(fifo, [&] { return read_file(c.path, c.limit); });
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error().chain(),
              fmt::format("Failed to read '{}': {}", c.path.native(), c.cause));
    EXPECT_EQ(read.error().os_error(), c.os_error) << c.path;
  }
  // A file exactly at the limit, 10 bytes against a limit of 10, is read whole, and
  // /proc/self/status reads in full under a 1 MiB limit.
  EXPECT_EQ(read_file(dir() / "small", 10).value_or(""), "0123456789");
  EXPECT_TRUE(read_file("/proc/self/status", 1 << 20).value_or("").starts_with("Name:"));
}

// The bytes of address space the process has mapped now.
std::size_t mapped_bytes() {
  std::ifstream status("/proc/self/status");
  std::string key;
  std::size_t kib = 0;
  while (status >> key) {
    if (key == "VmSize:" && status >> kib) return kib * 1024;
  }
  return 0;
}

TEST_F(FilesTest, RunningOutOfMemoryInAReadIsAnError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#endif
  const fs::path big = dir() / "big";
  testing::make_sparse_file(big, std::uintmax_t{256} << 20);
  const std::string expected = "Failed to read '" + big.native() + "': not enough memory";
  // Forked so the address-space limit applies only to the child and cannot make the parent's
  // allocations fail.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Room for what is mapped now and a little more, not for the file.
    const rlimit limit{mapped_bytes() + (32 << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
    auto read = read_file(big, std::size_t{1} << 30);
    ::_exit(!read && read.error().os_error() == ENOMEM && read.error().chain() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

TEST_F(FilesTest, StaleTemporariesOfAtomicWritesAreRemoved) {
  const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // A stale name is a listed target plus ".tmp" plus exactly six letters or digits. Each kept name
  // breaks one part of that: five or seven characters, a hyphen, nothing after ".tmp", an unlisted
  // target, or an extra leading character.
  const std::vector<std::string> stale = {"meta.yaml.tmpAb3dE9", "deployment-id.tmp000000"};
  const std::vector<std::string> kept = {"meta.yaml.tmpAb3dE",  "meta.yaml.tmpAb3dE9x",
                                         "meta.yaml.tmpAb-dE9", "meta.yaml.tmp",
                                         "notes.tmpAb3dE9",     "meta.yaml",
                                         "xmeta.yaml.tmpAb3dE9"};
  for (const auto& names : {stale, kept}) {
    for (const auto& name : names) {
      ASSERT_TRUE(write_file_atomic(dir() / name, "x"));
      // Backdated by an hour, past the ten-minute age given to the sweep.
      fs::last_write_time(dir() / name, hour_ago);
    }
  }
  // A young one may be another process's write in progress; links and directories are not ours.
  ASSERT_TRUE(write_file_atomic(dir() / "meta.yaml.tmpYoung1", "x"));
  fs::create_directory(dir() / "meta.yaml.tmpDirect");
  fs::create_symlink(dir() / "meta.yaml", dir() / "meta.yaml.tmpLinked");
  // The directory is backdated too, so it stays only because it is a directory.
  fs::last_write_time(dir() / "meta.yaml.tmpDirect", hour_ago);

  const std::string_view targets[] = {"meta.yaml", "deployment-id"};
  remove_stale_write_temporaries(dir(), targets, std::chrono::minutes(10));
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(),
                  {"meta.yaml.tmpYoung1", "meta.yaml.tmpDirect", "meta.yaml.tmpLinked"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir()), expected);
}

TEST_F(FilesTest, PrivateDirectoriesAreCreatedWithParents) {
  // Umask 0 shows that the 0700 of new levels comes from the helper, not from the mask.
  UmaskScope scope(0);
  const fs::path existing = dir() / "existing";
  ASSERT_EQ(::mkdir(existing.c_str(), 0755), 0);
  const fs::path deep = existing / "a" / "b";
  ASSERT_TRUE(create_private_directories(deep));
  EXPECT_EQ(mode_of(existing), 0755u);  // left alone
  EXPECT_EQ(mode_of(existing / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_TRUE(create_private_directories(deep));  // again: nothing to do
  // An empty path counts as success, with nothing made.
  EXPECT_TRUE(create_private_directories(""));

  ASSERT_TRUE(write_file_atomic(dir() / "file", "x"));
  // A regular file in the path stops creation with ENOTDIR.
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
    // A prefix of 6, six random characters and a suffix of 9 make 21 characters.
    ASSERT_EQ(name.size(), 6 + 6 + 9);
    EXPECT_TRUE(name.starts_with("agent-") && name.ends_with(".sock.tmp")) << name;
    for (const char c : name.substr(6, 6)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(file->write("data"));
    EXPECT_EQ(*read_file(path), "data");
    // Moving must not delete the file; the moved-to object owns it now, and its destruction at the
    // end of the block removes it.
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
  // symlink_status makes even a leftover link at the path count. The tree is gone, while the
  // directory reached through "a/link" keeps its file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(*read_file(outside / "keep"), "keep");
}

TEST_F(FilesTest, TempDirectoriesLeftBehindAreFoundByTheirExactForm) {
  auto left = TempDir::create("work-", dir());
  ASSERT_TRUE(left) << left.error().chain();
  // After release, the directory stays in place when the TempDir is destroyed, which is why the
  // search finds it.
  const fs::path made = left->release();
  // A directory of the exact form made by hand, the prefix plus six letters or digits, is found
  // too.
  fs::create_directory(dir() / "work-0000zz");
  // Other lengths and characters, a file, a link to a directory and another prefix are not.
  for (const char* name : {"work-Ab3dE", "work-Ab3dE9x", "work-Ab-dE9", "xwork-Ab3dE9"}) {
    fs::create_directory(dir() / name);
  }
  ASSERT_TRUE(write_file_atomic(dir() / "work-file00", "x"));
  fs::create_directory_symlink(made, dir() / "work-link00");

  // The result is compared with a sorted list, so it must come back sorted.
  auto found = find_temp_directories(dir(), "work-");
  ASSERT_TRUE(found) << found.error().chain();
  std::vector<fs::path> expected = {dir() / "work-0000zz", made};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*found, expected);
  // A missing directory gives an empty list, not an error; a file in its place gives ENOTDIR with
  // the path.
  EXPECT_EQ(find_temp_directories(dir() / "missing", "work-").value(), std::vector<fs::path>{});
  const auto not_a_dir = find_temp_directories(dir() / "work-file00", "work-");
  ASSERT_FALSE(not_a_dir);
  EXPECT_EQ(not_a_dir.error().chain(),
            "Failed to list '" + (dir() / "work-file00").string() + "': " + os_error_text(ENOTDIR));
}

TEST_F(FilesTest, TemporariesAreFoundByPrefixSuffixAndKind) {
  // Matches the prefix, then six letters or digits, then the suffix, and only entries of the given
  // kind.
  const TempNaming files{"tool-", ".yaml", TempEntry::File};
  for (const char* name : {"tool-Ab3dE9.yaml", "tool-000000.yaml"}) {
    ASSERT_TRUE(write_file_atomic(dir() / name, "x"));
  }
  // Other lengths, characters, suffixes and prefixes, a directory and a link are not.
  for (const char* name : {"tool-Ab3dE.yaml", "tool-Ab3dE9x.yaml", "tool-Ab-dE9.yaml",
                           "tool-Ab3dE9.yml", "tool-Ab3dE9", "xtool-Ab3dE9.yaml"}) {
    ASSERT_TRUE(write_file_atomic(dir() / name, "x"));
  }
  fs::create_directory(dir() / "tool-dir000.yaml");
  fs::create_symlink(dir() / "tool-Ab3dE9.yaml", dir() / "tool-link00.yaml");

  auto found = find_temporaries(dir(), files);
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found,
            (std::vector<fs::path>{dir() / "tool-000000.yaml", dir() / "tool-Ab3dE9.yaml"}));
  // The same names with TempEntry::Directory match only the directory that the file search
  // skipped.
  found = find_temporaries(dir(), TempNaming{"tool-", ".yaml", TempEntry::Directory});
  ASSERT_TRUE(found) << found.error().chain();
  EXPECT_EQ(*found, std::vector<fs::path>{dir() / "tool-dir000.yaml"});
}

// A temporary of a live owner is locked: a sweep keeps it, whether the owner is this process or
// another one, and removes it once its owner is killed. Leftovers without a live owner go, with
// their content; entries of another form or owned by someone else stay.
TEST_F(FilesTest, AbandonedTemporariesGoThoseOfLiveProcessesStay) {
  const TempNaming files{"tool-", ".yaml", TempEntry::File};
  const TempNaming dirs{"agent-", "", TempEntry::Directory};
  auto own_file = TempFile::create("tool-", ".yaml", dir());
  auto own_dir = TempDir::create("agent-", dir());
  // The test's own file and directory are live temporaries of this process.
  ASSERT_TRUE(own_file && own_dir);
  // What the killed runs of an earlier version (no lock) left: a file, a directory with content.
  ASSERT_TRUE(write_file_atomic(dir() / "tool-Ab3dE9.yaml", "token"));
  ASSERT_TRUE(create_private_directories(dir() / "agent-Ab3dE9" / "sub"));
  ASSERT_TRUE(write_file_atomic(dir() / "agent-Ab3dE9" / "sub" / "agent.sock", ""));
  ASSERT_TRUE(write_file_atomic(dir() / "tool-Ab3dE9.yml", "other form"));
  // Only root can give a file to uid 65534. That file must then survive every sweep; when not
  // running as root, it is never made.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_TRUE(write_file_atomic(dir() / "tool-nobody.yaml", "someone else's"));
    ASSERT_EQ(::chown((dir() / "tool-nobody.yaml").c_str(), 65534, 65534), 0);
  }

  // A second process makes one of each and waits, holding them, until it is killed.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto file = TempFile::create("tool-", ".yaml", dir());
    auto made = TempDir::create("agent-", dir());
    if (!file || !made) ::_exit(1);
    const std::string names = file->path().string() + "\n" + made->path().string() + "\n";
    // The paths are sent only after both temporaries exist, so the parent never sweeps before the
    // child holds them.
    if (::write(ready[1], names.data(), names.size()) != static_cast<ssize_t>(names.size())) {
      ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  std::string names;
  char buffer[4096];
  // Reads until both newline-ended paths have arrived. The parent's own write end was closed
  // first, so a child that exits early ends the loop with end of file instead of blocking it.
  for (ssize_t n; (n = ::read(ready[0], buffer, sizeof buffer)) > 0;) {
    names.append(buffer, static_cast<std::size_t>(n));
    if (std::count(names.begin(), names.end(), '\n') == 2) break;
  }
  ::close(ready[0]);
  ASSERT_EQ(std::count(names.begin(), names.end(), '\n'), 2) << "the second process failed";
  const std::size_t newline = names.find('\n');
  const fs::path child_file = names.substr(0, newline);
  // The second path lies between the first newline and the last one, which is dropped.
  const fs::path child_dir = names.substr(newline + 1, names.size() - newline - 2);

  // While the child lives, each sweep removes only the lock-free leftover of its kind; the ".yml"
  // file has another suffix and stays.
  EXPECT_EQ(remove_abandoned_temporaries(dir(), files),
            std::vector<fs::path>{dir() / "tool-Ab3dE9.yaml"});
  EXPECT_EQ(remove_abandoned_temporaries(dir(), dirs),
            std::vector<fs::path>{dir() / "agent-Ab3dE9"});
  for (const fs::path& live : {own_file->path(), own_dir->path(), child_file, child_dir}) {
    EXPECT_TRUE(fs::exists(live)) << live;
  }
  EXPECT_TRUE(fs::exists(dir() / "tool-Ab3dE9.yml"));

  // SIGKILL gives the child no chance to clean up, and waitpid reaps it before the next sweeps.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(remove_abandoned_temporaries(dir(), files), std::vector<fs::path>{child_file});
  EXPECT_EQ(remove_abandoned_temporaries(dir(), dirs), std::vector<fs::path>{child_dir});
  EXPECT_TRUE(fs::exists(own_file->path()));
  EXPECT_TRUE(fs::exists(own_dir->path()));
  EXPECT_EQ(fs::exists(dir() / "tool-nobody.yaml"), root);
  // Released, a directory is no longer held either.
  const fs::path released = own_dir->release();
  EXPECT_EQ(remove_abandoned_temporaries(dir(), dirs), std::vector<fs::path>{released});
}

TEST_F(FilesTest, FdClosesOnDrop) {
  int raw = -1;
  {
    auto file = TempFile::create("fd-", "", dir());
    ASSERT_TRUE(file);
    // dup gives a separate descriptor for Fd to own, so closing it leaves the TempFile's own
    // descriptor open.
    Fd fd(::dup(file->fd()));
    raw = fd.get();
    ASSERT_GE(raw, 0);
    Fd other = std::move(fd);
    EXPECT_FALSE(fd.valid());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(other.get(), raw);
  }
  // After the block, the moved-to Fd has closed the descriptor, so F_GETFD fails on it.
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);
}

}  // namespace
}  // namespace tessaly

/*
 * Calls the zip and tar.gz extractors directly on archive fixtures, writing into a scratch
 * directory reached through a directory descriptor opened in SetUp. The zip and tar helpers load a
 * fixture into m_archive and pass it on with the tool name and a size cap. names(), at() and
 * mode_of() then inspect the directory. Success cases check that exactly the expected file exists
 * as a regular 0755 file with the reference content, and which entry the log names. Failure cases
 * check the error chain and that the directory is empty or still holds the old tool unchanged.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "commons/executors/tasks/dependency/archive_extract.h"
#include "test_support.h"

namespace tessaly {
namespace {

using testing::archive_fixture;
using testing::LogCapture;
using testing::read_file;
using testing::ScratchDir;
using testing::write_file;

// 512 << 20 = 536870912 bytes, the figure the huge.zip error reports.
constexpr std::uint64_t k_cap = 512ull << 20;

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The extractors take this descriptor and create files relative to it. O_DIRECTORY makes the
    // open fail unless the path is a directory.
    m_fd = ::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(m_fd, 0);
  }
  void TearDown() override { ::close(m_fd); }

  Result<void> zip(const std::string& file, const std::string& tool, std::uint64_t cap = k_cap) {
    m_archive = archive_fixture(file);
    return extract_from_zip(m_fd, m_archive, tool, cap);
  }
  Result<void> tar(const std::string& file, const std::string& tool, std::uint64_t cap = k_cap) {
    m_archive = archive_fixture(file);
    return extract_from_tar_gz(m_fd, m_archive, tool, cap);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path())) {
      out.insert(entry.path().filename().string());
    }
    return out;
  }
  std::filesystem::path at(const std::string& name) const { return m_dir.path() / name; }
  mode_t mode_of(const std::string& name) const {
    // Uses lstat, so a symlink reports S_IFLNK and cannot pass for the regular file the tests
    // expect.
    struct stat st {};
    ::lstat(at(name).c_str(), &st);
    return st.st_mode;
  }

  ScratchDir m_dir;
  int m_fd = -1;
  std::string m_archive;
  LogCapture m_log;
};

TEST_F(ExtractTest, WritesTheToolFromEveryZipMethod) {
  for (const char* file : {"stored.zip", "deflate.zip", "bzip2.zip", "descriptor.zip", "zip64.zip",
                           "7z-deflate64.zip", "7z-lzma.zip", "7z-ppmd.zip", "7z-xz.zip",
                           "7z-bzip2.zip", "7z-copy.zip", "7z-deflate.zip", "zstd.zip"}) {
    // Each fixture must write terraform afresh, so the previous result is removed first.
    std::filesystem::remove(at("terraform"));
    auto result = zip(std::string("zip/") + file, "terraform");
    ASSERT_TRUE(result) << file << ": " << result.error().chain();
    EXPECT_EQ(names(), std::set<std::string>{"terraform"}) << file;
    EXPECT_EQ(read_file(at("terraform")), archive_fixture("zip/expected")) << file;
    EXPECT_EQ(mode_of("terraform"), S_IFREG | 0755) << file;
  }
  // Each of the 13 fixtures holds the tool at ./bin/terraform, so both log lines appear once per
  // fixture.
  EXPECT_EQ(m_log.count_exact("INFO Extracting file: ./bin/terraform"), 13u);
  EXPECT_EQ(m_log.count_exact(
                "INFO Extracting zip file to current directory (looking for 'terraform')..."),
            13u);
}

TEST_F(ExtractTest, ChoosesTheRightZipEntry) {
  struct Case {
    const char* file;
    const char* written;  // file name in the directory
    const char* logged;   // the entry path
  };
  // Each case gives the file name that must be written and the entry path that the last log line
  // must name. longer_only.zip has no entry named exactly terraform, so the longer name is written
  // as it stands.
  const Case cases[] = {
      {"hostile/cd_order.zip", "terraform", "./terraform"},
      {"hostile/exact_later.zip", "terraform", "./x/terraform"},
      {"hostile/longer_only.zip", "terraform-1.12", "./bin/terraform-1.12"},
      {"hostile/unsafe.zip", "terraform", "./ok/terraform"},
      {"hostile/not_regular.zip", "terraform", "./bin/terraform"},
      {"hostile/symlink.zip", "terraform", "./z/terraform"},
      {"hostile/encrypted_after.zip", "terraform", "./terraform"},
  };
  for (const Case& c : cases) {
    // Clears whatever the previous case wrote, since the written names differ between cases.
    for (const std::string& name : names()) {
      std::filesystem::remove(at(name));
    }
    auto result = zip(c.file, "terraform");
    ASSERT_TRUE(result) << c.file << ": " << result.error().chain();
    EXPECT_EQ(names(), std::set<std::string>{c.written}) << c.file;
    EXPECT_EQ(read_file(at(c.written)), archive_fixture("zip/expected")) << c.file;
    EXPECT_EQ(mode_of(c.written), S_IFREG | 0755) << c.file;
    EXPECT_EQ(m_log.lines().back(), std::string("INFO Extracting file: ") + c.logged) << c.file;
  }
}

TEST_F(ExtractTest, FailsWithoutTouchingTheDirectory) {
  // An existing tool must survive every failure unchanged.
  write_file(at("terraform"), "old tool\n", 0755);
  struct Case {
    const char* file;
    const char* tool;
    std::uint64_t cap;
    const char* error;
  };
  // Errors from the zip reader arrive wrapped in "Failed to read file from archive", while
  // checksum, size and lookup errors stand alone. The "Terraform" case shows that the name match
  // is case-sensitive, and the tar.gz fixture is rejected for lacking a zip central directory.
  const Case cases[] = {
      {"hostile/encrypted_before.zip", "terraform", k_cap,
       "Failed to read file from archive: unsupported Zip archive: Password required to decrypt "
       "file"},
      {"hostile/unknown_method.zip", "terraform", k_cap,
       "Failed to read file from archive: compression method not supported: 7"},
      {"hostile/crc_stored.zip", "terraform", k_cap, "Invalid checksum"},
      {"hostile/crc_deflate.zip", "terraform", k_cap, "Invalid checksum"},
      {"hostile/huge.zip", "terraform", k_cap,
       "Archive entry 'terraform' exceeds the size limit of 536870912 bytes"},
      {"hostile/multi_disk.zip", "terraform", k_cap,
       "unsupported Zip archive: archives spanning several disks are not supported"},
      {"hostile/empty.zip", "terraform", k_cap, "Binary file 'terraform' not found in archive"},
      {"zip/deflate.zip", "kubectl", k_cap, "Binary file 'kubectl' not found in archive"},
      {"zip/deflate.zip", "Terraform", k_cap, "Binary file 'Terraform' not found in archive"},
      {"tar/helm.tar.gz", "helm", k_cap,
       "invalid Zip archive: could not find central directory end"},
  };
  for (const Case& c : cases) {
    auto result = zip(c.file, c.tool, c.cap);
    ASSERT_FALSE(result) << c.file;
    EXPECT_EQ(result.error().chain(), c.error) << c.file;
    // After every failure, the directory must still hold only the old tool with its old bytes.
    EXPECT_EQ(names(), std::set<std::string>{"terraform"}) << c.file;
    EXPECT_EQ(read_file(at("terraform")), "old tool\n") << c.file;
  }
}

TEST_F(ExtractTest, WritesTheToolFromATarGz) {
  struct Case {
    const char* file;
    const char* tool;
    const char* written;
  };
  // evil.tar.gz must still yield only helm in the directory. longer_only.tar.gz has no exact
  // match, so helm-v4 is written.
  const Case cases[] = {
      {"tar/helm.tar.gz", "helm", "helm"},         {"tar/long.tar.gz", "helm", "helm"},
      {"tar/pax.tar.gz", "helm", "helm"},          {"tar/evil.tar.gz", "helm", "helm"},
      {"tar/longer_first.tar.gz", "helm", "helm"}, {"tar/longer_only.tar.gz", "helm", "helm-v4"},
  };
  for (const Case& c : cases) {
    for (const std::string& name : names()) {
      // remove_all clears directories as well as files.
      std::filesystem::remove_all(at(name));
    }
    auto result = tar(c.file, c.tool);
    ASSERT_TRUE(result) << c.file << ": " << result.error().chain();
    EXPECT_EQ(names(), std::set<std::string>{c.written}) << c.file;
    EXPECT_EQ(mode_of(c.written), S_IFREG | 0755) << c.file;
    EXPECT_EQ(read_file(at(c.written)), archive_fixture("tar/expected")) << c.file;
  }
  // For tar.gz, the announcement line is the last thing logged.
  EXPECT_EQ(m_log.lines().back(),
            "INFO Extracting tar.gz file to current directory (looking for 'helm')...");
}

TEST_F(ExtractTest, ReplacesAnExistingToolAndNeverFollowsLinks) {
  write_file(at("victim"), "keep me\n", 0600);
  // helm starts as a link to victim. Extraction must replace the link, leaving victim's bytes and
  // its 0600 mode untouched.
  std::filesystem::create_symlink("victim", at("helm"));
  auto result = tar("tar/links.tar.gz", "helm");
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(names(), (std::set<std::string>{"helm", "victim"}));
  EXPECT_EQ(mode_of("helm"), S_IFREG | 0755);
  EXPECT_EQ(read_file(at("helm")), archive_fixture("tar/expected"));
  EXPECT_EQ(read_file(at("victim")), "keep me\n");
  EXPECT_EQ(mode_of("victim"), S_IFREG | 0600);

  struct stat before {};
  ::stat(at("helm").c_str(), &before);
  ASSERT_TRUE(tar("tar/helm.tar.gz", "helm"));
  struct stat after {};
  ::stat(at("helm").c_str(), &after);
  // A new inode shows that the file was replaced rather than rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The modification time must be exactly 1700000000, not the time of extraction.
  EXPECT_EQ(after.st_mtim.tv_sec, 1700000000);
}

TEST_F(ExtractTest, RefusesBrokenTarGz) {
  struct Case {
    const char* file;
    std::uint64_t cap;
    const char* error_start;
  };
  const Case cases[] = {
      {"tar/truncated.tar.gz", k_cap, "i/o error: "},
      {"tar/plain.tar", k_cap, "i/o error: not a gzip stream"},
      {"tar/not_tar.gz", k_cap, "i/o error: Unrecognized archive format"},
      {"tar/bomb.tar.gz", 1 << 20, "Archive entry 'helm' exceeds the size limit of 1048576 bytes"},
      {"tar/helm.tar.gz", k_cap, nullptr},
  };
  for (const Case& c : cases) {
    // A null error_start marks the valid archive asked for kubectl, which must fail with the
    // not-found message.
    auto result = tar(c.file, c.error_start ? "helm" : "kubectl", c.cap);
    ASSERT_FALSE(result) << c.file;
    std::string expected =
        c.error_start ? c.error_start : "Binary file 'kubectl' not found in archive";
    // rfind(expected, 0) == 0 is a prefix test, because the truncated stream's error text goes on
    // past "i/o error: ".
    EXPECT_EQ(result.error().chain().rfind(expected, 0), 0u) << result.error().chain();
    // Nothing may be left behind, not even a partial file.
    EXPECT_TRUE(names().empty()) << c.file;
  }
}

TEST_F(ExtractTest, NamesTheEntryWhenTheFileCannotBeWritten) {
  // A directory named like the tool cannot be replaced by a file.
  std::filesystem::create_directories(at("helm/sub"));
  auto result = tar("tar/helm.tar.gz", "helm");
  ASSERT_FALSE(result);
  // message() is the outermost error text, and it names both the entry path and the target.
  EXPECT_EQ(result.error().message(), "failed to unpack `linux-amd64/helm` into `./helm`");
  EXPECT_EQ(names(), std::set<std::string>{"helm"});
}

}  // namespace
}  // namespace tessaly

/*
 * Tests ZipArchive over an in-memory buffer. They cover decoding one known binary under many
 * compression methods, central directory order, telling regular entries from directories and
 * links, cleaning stored names with zip_safe_name, and errors raised either at open or at read.
 * read_named shows the order a reader follows: find an index in entries(), call open_entry on it,
 * then call read_entry with a byte cap and a sink. Error messages are compared exactly, so any
 * change to the reader's wording must be mirrored here.
 */
#include "platform/archive/zip_reader.h"

#include <gtest/gtest.h>

#include "platform/archive/fixtures.h"

namespace tessaly::archive {
namespace {

using testing::collect;
using testing::fixture;

// The default cap is 512 << 20 = 536870912 bytes, the number that appears in the huge.zip error
// text.
constexpr std::uint64_t k_cap = 512ull << 20;

// Reads the first entry whose stored name equals name exactly, so later duplicates are never
// reached. An error from open_entry returns before read_entry runs. An absent name yields a "no
// entry" error rather than an empty string.
Result<std::string> read_named(const ZipArchive& zip, std::string_view name,
                               std::uint64_t cap = k_cap) {
  for (std::size_t i = 0; i < zip.entries().size(); ++i) {
    if (zip.entries()[i].name == name) {
      TRY(zip.open_entry(i));
      std::string out;
      TRY(zip.read_entry(i, cap, collect(out)));
      return out;
    }
  }
  return Error::format("no entry {}", name);
}

// Parameterised by an archive name under zip/. Every instance must decode bin/terraform to the
// same bytes as zip/expected.
class ZipMethods : public ::testing::TestWithParam<const char*> {};

TEST_P(ZipMethods, DecodesTheToolByteForByte) {
  std::string bytes = fixture(std::string("zip/") + GetParam());
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip) << zip.error().chain();
  auto content = read_named(*zip, "bin/terraform");
  ASSERT_TRUE(content) << content.error().chain();
  EXPECT_EQ(*content, fixture("zip/expected"));
}

// A new method needs only a fixture and its name here; the test body stays the same.
INSTANTIATE_TEST_SUITE_P(AllMethods, ZipMethods,
                         ::testing::Values("stored.zip", "deflate.zip", "bzip2.zip",
                                           "descriptor.zip", "zip64.zip", "7z-deflate64.zip",
                                           "7z-lzma.zip", "7z-ppmd.zip", "7z-xz.zip",
                                           "7z-bzip2.zip", "7z-copy.zip", "7z-deflate.zip",
                                           "zstd.zip"));

// Order comes from the central directory. The decoy is listed second and must stay second, even
// though "a/..." sorts before "terraform" by name.
TEST(ZipArchive, ListsEntriesInCentralDirectoryOrder) {
  std::string bytes = fixture("hostile/cd_order.zip");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  ASSERT_EQ(zip->entries().size(), 2u);
  EXPECT_EQ(zip->entries()[0].name, "terraform");
  EXPECT_EQ(zip->entries()[1].name, "a/first-terraform-decoy");
}

// Across both fixtures, only the two named entries are regular; every other entry must report
// false from is_regular.
TEST(ZipArchive, TellsRegularEntriesFromDirectoriesAndLinks) {
  for (const char* file : {"hostile/not_regular.zip", "hostile/symlink.zip"}) {
    std::string bytes = fixture(file);
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip);
    for (const ZipEntry& entry : zip->entries()) {
      bool expected = entry.name == "bin/terraform" || entry.name == "z/terraform";
      EXPECT_EQ(entry.is_regular(), expected) << file << " " << entry.name;
    }
  }
}

// A safe name is relative, uses forward slashes and has "." components, empty components and a
// trailing slash dropped. ".." is resolved only while it stays inside: "a/../terraform" becomes
// "terraform", but "a/../../t" climbs out and gives nullopt. Absolute, UNC and drive paths
// (including drive-relative "c:t"), an embedded NUL, and names that reduce to nothing ("" and
// "./") all give nullopt.
TEST(ZipSafeName, KeepsOnlyNamesInsideTheDirectory) {
  struct Case {
    std::string stored;
    std::optional<std::string> safe;
  };
  const Case cases[] = {
      {"bin/terraform", "bin/terraform"},
      {"./a/./b", "a/b"},
      {"a\\b\\terraform", "a/b/terraform"},
      {"a/../terraform", "terraform"},
      {"a//b/", "a/b"},
      {"../../t", std::nullopt},
      {"a/../../t", std::nullopt},
      {"/abs/t", std::nullopt},
      {"\\\\srv\\s\\t", std::nullopt},
      {"C:\\t", std::nullopt},
      {"c:t", std::nullopt},
      {std::string("x\0/t", 4), std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zip_safe_name(c.stored), c.safe) << c.stored;
  }
}

// These failures happen at open, before any entry is touched. The tar.gz case shows that data with
// no ZIP end record is refused with the same message as a truncated directory.
TEST(ZipArchive, RefusesArchivesItCannotOpen) {
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"hostile/multi_disk.zip",
       "unsupported Zip archive: archives spanning several disks are not supported"},
      {"hostile/truncated_directory.zip",
       "invalid Zip archive: could not find central directory end"},
      {"tar/helm.tar.gz", "invalid Zip archive: could not find central directory end"},
  };
  for (const Case& c : cases) {
    std::string bytes = fixture(c.file);
    auto zip = ZipArchive::open(bytes);
    ASSERT_FALSE(zip) << c.file;
    EXPECT_EQ(zip.error().chain(), c.error) << c.file;
  }
  // A zero-length view must also fail to open; its message is not pinned.
  auto empty = ZipArchive::open(std::string_view());
  ASSERT_FALSE(empty);
}

// An archive with no entries opens successfully, which is distinct from a failure.
TEST(ZipArchive, OpensAnArchiveWithoutEntries) {
  std::string bytes = fixture("hostile/empty.zip");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(zip->entries().empty());
}

// Every archive here opens cleanly; the error appears only when the named entry is read. The
// 1000-byte case shows the cap also refuses a well-formed entry. The lying_size case shows that
// data running past its recorded size is caught during the read.
TEST(ZipArchive, ReportsEntriesThatCannotBeRead) {
  struct Case {
    const char* file;
    const char* entry;
    std::uint64_t cap;
    const char* error;
  };
  const Case cases[] = {
      {"hostile/encrypted_before.zip", "secret.txt", k_cap,
       "unsupported Zip archive: Password required to decrypt file"},
      {"hostile/encrypted_after.zip", "secret.txt", k_cap,
       "unsupported Zip archive: Password required to decrypt file"},
      {"hostile/unknown_method.zip", "terraform", k_cap, "compression method not supported: 7"},
      {"hostile/crc_stored.zip", "terraform", k_cap, "Invalid checksum"},
      {"hostile/crc_deflate.zip", "bin/terraform", k_cap, "Invalid checksum"},
      {"hostile/huge.zip", "terraform", k_cap,
       "Archive entry 'terraform' exceeds the size limit of 536870912 bytes"},
      {"zip/deflate.zip", "bin/terraform", 1000,
       "Archive entry 'bin/terraform' exceeds the size limit of 1000 bytes"},
      {"hostile/lying_size.zip", "terraform", k_cap,
       "invalid Zip archive: entry data is longer than its recorded size"},
      {"hostile/deflate64_truncated.zip", "terraform", k_cap,
       "invalid Deflate64 data: unexpected end of data"},
  };
  for (const Case& c : cases) {
    std::string bytes = fixture(c.file);
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip) << c.file;
    auto content = read_named(*zip, c.entry, c.cap);
    ASSERT_FALSE(content) << c.file;
    EXPECT_EQ(content.error().chain(), c.error) << c.file;
  }
}

TEST(ZipArchive, NeverHandsMoreThanTheCapToTheSink) {
  std::string bytes = fixture("zip/deflate.zip");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  // The recorded size is checked first; a sink sees nothing of a refused entry.
  std::string out;
  // read_entry is called here without a prior open_entry, and the refusal must happen before a
  // single byte reaches collect.
  ASSERT_FALSE(zip->read_entry(1, 1000, collect(out)));
  EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace tessaly::archive

/*
 * Tests TarGzReader against gzip-compressed tar fixtures. They cover listing entry paths and kinds
 * in stream order, reading one entry's content and stored time, stopping decompression at a
 * caller's byte cap, and refusing damaged or non-gzip input. Every test drives the reader the same
 * way: open over the whole buffer, then call next repeatedly, with read_data reading the entry
 * that next returned last. Failures come back as Result values and are checked through the text of
 * chain().
 */
#include "platform/archive/tar_gz_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/archive/fixtures.h"

namespace tessaly::archive {
namespace {

using testing::collect;
using testing::fixture;
using Kind = TarEntry::Kind;

// Calls next until it yields an empty optional. An error from open or next ends the walk and
// becomes the result, so a caller gets either the complete list or a failure and never a partial
// list.
Result<std::vector<TarEntry>> list(std::string_view bytes) {
  TRY_ASSIGN(TarGzReader reader, TarGzReader::open(bytes));
  std::vector<TarEntry> entries;
  for (;;) {
    TRY_ASSIGN(std::optional<TarEntry> entry, reader.next());
    if (!entry) {
      return entries;
    }
    entries.push_back(std::move(*entry));
  }
}

// Each case gives the full expected list, so comparing whole vectors checks order and also that
// nothing extra is yielded after the last entry.
TEST(TarGzReader, ListsPathsAndKindsInStreamOrder) {
  struct Case {
    const char* file;
    std::vector<std::pair<std::string, Kind>> entries;
  };
  // The path is 60 + 1 + 60 + 1 + 4 = 126 characters, longer than the 100-byte name field of a
  // classic tar header. Both the long and the pax fixtures must still yield it intact.
  const std::string long_path = std::string(60, 'd') + "/" + std::string(60, 'e') + "/helm";
  const Case cases[] = {
      {"tar/links.tar.gz",
       {{"data/victim", Kind::Regular},
        {"s/helm", Kind::SymbolicLink},
        {"h/helm", Kind::HardLink},
        {"helm/", Kind::Directory},
        {"real/helm", Kind::Regular}}},
      {"tar/long.tar.gz",
       {{std::string(60, 'd') + "/" + std::string(60, 'e') + "/", Kind::Directory},
        {long_path, Kind::Regular}}},
      {"tar/pax.tar.gz",
       {{std::string(60, 'd') + "/" + std::string(60, 'e') + "/", Kind::Directory},
        {long_path, Kind::Regular}}},
      {"tar/evil.tar.gz", {{"../../evil/helm", Kind::Regular}}},
  };
  for (const Case& c : cases) {
    // The ASSERT stops the whole test at the first fixture that fails to list, printing that
    // fixture's error chain.
    auto entries = list(fixture(c.file));
    ASSERT_TRUE(entries) << c.file << ": " << entries.error().chain();
    std::vector<std::pair<std::string, Kind>> got;
    for (const TarEntry& e : *entries) {
      got.emplace_back(e.path, e.kind);
    }
    EXPECT_EQ(got, c.entries) << c.file;
  }
}

TEST(TarGzReader, ReadsTheContentAndStoredTime) {
  std::string bytes = fixture("tar/helm.tar.gz");
  auto reader = TarGzReader::open(bytes);
  ASSERT_TRUE(reader);
  // The assertion inside the loop also fails the test if the stream ends before the wanted path,
  // because an empty optional makes `*entry` false.
  for (;;) {
    auto entry = reader->next();
    ASSERT_TRUE(entry && *entry);
    if ((*entry)->path == "linux-amd64/helm") {
      // Only whole seconds of the stored time are compared.
      EXPECT_EQ((*entry)->mtime.tv_sec, 1700000000);
      std::string out;
      // The cap is 1 << 20 = 1048576 bytes, so the expected content must fit under it.
      ASSERT_TRUE(reader->read_data(1 << 20, collect(out)));
      EXPECT_EQ(out, fixture("tar/expected"));
      return;
    }
  }
}

TEST(TarGzReader, StopsAGzipBombAtTheCap) {
  std::string bytes = fixture("tar/bomb.tar.gz");
  auto reader = TarGzReader::open(bytes);
  ASSERT_TRUE(reader);
  auto entry = reader->next();
  ASSERT_TRUE(entry && *entry);
  std::uint64_t delivered = 0;
  // The sink counts bytes instead of storing them, so the expanding stream is never held in
  // memory.
  auto read = reader->read_data(1 << 20, [&](std::string_view chunk) -> Result<void> {
    delivered += chunk.size();
    return ok();
  });
  ASSERT_FALSE(read);
  // The cap appears in decimal in the message: 1 << 20 is 1048576.
  EXPECT_EQ(read.error().chain(), "Archive entry 'helm' exceeds the size limit of 1048576 bytes");
  // Some data may reach the sink before the refusal, but never more than the cap.
  EXPECT_LE(delivered, 1u << 20);
}

// Only the start of each message is fixed; for the truncated stream any text may follow the "i/o
// error: " prefix.
TEST(TarGzReader, RefusesDamagedOrForeignInput) {
  struct Case {
    const char* file;
    const char* error_start;
  };
  const Case cases[] = {
      {"tar/truncated.tar.gz", "i/o error: "},
      {"tar/plain.tar", "i/o error: not a gzip stream"},
      {"tar/not_tar.gz", "i/o error: Unrecognized archive format"},
      {"tar/zip_bytes.tar.gz", "i/o error: not a gzip stream"},
  };
  for (const Case& c : cases) {
    auto entries = list(fixture(c.file));
    ASSERT_FALSE(entries) << c.file;
    // rfind(prefix, 0) returns 0 only when the chain begins with the prefix, which makes this a
    // starts-with test.
    EXPECT_EQ(entries.error().chain().rfind(c.error_start, 0), 0u)
        << c.file << ": " << entries.error().chain();
  }
}

}  // namespace
}  // namespace tessaly::archive

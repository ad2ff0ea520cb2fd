/*
 * Tests the Deflate64 inflater in four ways: raw streams decoded through the local inflate helper,
 * zip entries read through ZipArchive and compared with fixture outputs, hand-built malformed
 * streams checked for their exact error chain, and single-bit damage to an archive. The Bits class
 * builds the malformed streams bit by bit, in deflate's bit order.
 */
#include "platform/archive/deflate64.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/archive/fixtures.h"
#include "platform/archive/zip_reader.h"

namespace tessaly::archive {
namespace {

using testing::collect;
using testing::fixture;

// Collects every decoded byte into one string, with a default limit of 1 GiB (1 << 30). When the
// limit is passed, the callback's "over the limit" error is what the caller sees.
Result<std::string> inflate(std::string_view input, std::uint64_t limit = 1ull << 30) {
  std::string out;
  TRY(inflate64(input, limit, collect(out), [] { return Error("over the limit"); }));
  return out;
}

// Deflate bit order: values least significant bit first.
class Bits {
 public:
  // Appends the low `count` bits of value, lowest first. For example, put(1, 1).put(3, 2) gives
  // BFINAL=1 followed by block type 3.
  Bits& put(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) {
      m_bits.push_back((value >> i) & 1);
    }
    return *this;
  }
  // Bit i lands in byte i / 8 at position i % 8, and the last byte is padded with zeros. For
  // example, the three bits 1,1,1 become the single byte 7.
  std::string bytes() const {
    std::string out((m_bits.size() + 7) / 8, '\0');
    for (std::size_t i = 0; i < m_bits.size(); ++i) {
      out[i / 8] = static_cast<char>(out[i / 8] | (m_bits[i] << (i % 8)));
    }
    return out;
  }

 private:
  std::vector<int> m_bits;
};

TEST(Inflate64, DecodesLengthSymbol285AndDistanceCodes30And31) {
  // Hand-built: 7-Zip's encoder never emits symbol 285; `7z x` agreed with this output when the
  // fixture was made.
  auto out = inflate(fixture("deflate64/symbol285.raw"));
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(*out, fixture("deflate64/symbol285.out"));
}

TEST(Inflate64, MatchesSevenZipOnItsOwnArchives) {
  std::vector<std::string> names = {"far"};
  for (int i = 0; i < 20; ++i) {
    names.push_back("random" + std::to_string(i));
  }
  for (const std::string& name : names) {
    std::string bytes = fixture("deflate64/" + name + ".zip");
    auto zip = ZipArchive::open(bytes);
    ASSERT_TRUE(zip) << name;
    // Method 9 is Deflate64 in the zip format, so this check makes sure the read below goes
    // through inflate64 and not some other decoder.
    ASSERT_EQ(zip->entries().at(0).method, 9) << name;
    ASSERT_TRUE(zip->open_entry(0)) << name;
    std::string out;
    auto read = zip->read_entry(0, 1ull << 30, collect(out));
    ASSERT_TRUE(read) << name << ": " << read.error().chain();
    EXPECT_EQ(out, fixture("deflate64/" + name + ".out")) << name;
  }
}

TEST(Inflate64, RejectsMalformedStreams) {
  struct Case {
    const char* what;
    std::string input;
    const char* error;
  };
  const Case cases[] = {
      {"empty input", "", "invalid Deflate64 data: unexpected end of data"},
      {"reserved block type", Bits().put(1, 1).put(3, 2).bytes(),
       "invalid Deflate64 data: reserved block type"},
      {"stored length without complement",
       Bits().put(1, 1).put(0, 2).put(0, 5).put(1, 16).put(0, 16).bytes(),
       "invalid Deflate64 data: stored block length does not match its complement"},
      {"stored block cut short",
       Bits().put(1, 1).put(0, 2).put(0, 5).put(10, 16).put(10 ^ 0xffff, 16).put('a', 8).bytes(),
       "invalid Deflate64 data: unexpected end of data"},
      {"too many literal/length codes", Bits().put(1, 1).put(2, 2).put(30, 5).put(0, 9).bytes(),
       "invalid Deflate64 data: too many length/literal codes"},
      // Four code-length codes of length 1 cannot all exist.
      {"over-subscribed code",
       Bits()
           .put(1, 1)
           .put(2, 2)
           .put(0, 5)
           .put(0, 5)
           .put(0, 4)
           .put(1, 3)
           .put(1, 3)
           .put(1, 3)
           .put(1, 3)
           .bytes(),
       "invalid Deflate64 data: over-subscribed Huffman code"},
      // Fixed block: length symbol 257 (code 0000001) at distance 1 with nothing written yet.
      {"distance beyond the output",
       Bits().put(1, 1).put(1, 2).put(0, 6).put(1, 1).put(0, 5).bytes(),
       "invalid Deflate64 data: distance beyond the start of the output"},
  };
  for (const Case& c : cases) {
    auto out = inflate(c.input);
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().chain(), c.error) << c.what;
  }
}

TEST(Inflate64, StopsAtTheLimit) {
  auto out = inflate(fixture("deflate64/symbol285.raw"), 1000);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain(), "over the limit");
}

TEST(Inflate64, SurvivesFlippedBits) {
  // Every flip must give an error or a CRC difference, never a crash or a read out of bounds;
  // a flip in a stored block's padding bits changes nothing.
  std::string bytes = fixture("deflate64/far.zip");
  auto zip = ZipArchive::open(bytes);
  ASSERT_TRUE(zip);
  std::uint64_t header = zip->entries()[0].local_header_offset;
  auto u16 = [&](std::uint64_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  };
  // The compressed data follows the 30-byte fixed local header, the file name (its length at
  // offset 26) and the extra field (its length at offset 28). For example, a 7-byte name with no
  // extra field starts at header + 37.
  std::uint64_t start = header + 30 + u16(header + 26) + u16(header + 28);
  // The last byte may hold unused padding bits.
  std::uint64_t size = zip->entries()[0].compressed_size - 1;
  // A step of size / 97 + 1 spreads about 97 flips across the data, and at % 8 picks a different
  // bit in each byte flipped.
  for (std::uint64_t at = start; at < start + size; at += size / 97 + 1) {
    std::string flipped = bytes;
    flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
    auto damaged = ZipArchive::open(flipped);
    ASSERT_TRUE(damaged);
    std::string out;
    auto read = damaged->read_entry(0, 1ull << 30, collect(out));
    // A flip is accepted when the read fails or the output still matches the fixture exactly.
    EXPECT_TRUE(!read || out == fixture("deflate64/far.out")) << "flip at " << at;
  }
}

}  // namespace
}  // namespace tessaly::archive

/*
 * Tests of Uuid parsing, canonical formatting, random v4 generation, ordering and hashing.
 * Accepted spellings must all format to the lowercase hyphenated k_canonical, and rejected ones
 * must report one specific reason through error().chain().
 */
#include "support/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "support/crypto.h"

namespace tessaly {
namespace {

constexpr std::string_view k_canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Forms of 36, 32, 38 and 45 characters: hyphenated, either case, bare hex, braced and with the
// urn:uuid: prefix.
TEST(UuidTest, ParsesEveryForm) {
  for (const std::string_view text : {
           "67e55044-10b1-426f-9247-bb680e5fe0c8",
           "67E55044-10B1-426F-9247-BB680E5FE0C8",
           "67e5504410b1426f9247bb680e5fe0c8",
           "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
           "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
       }) {
    auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid) << text << ": " << uuid.error().chain();
    EXPECT_EQ(uuid->to_string(), k_canonical) << text;
  }
}

TEST(UuidTest, RejectsWithReason) {
  // Length is checked first; a bad character is reported with its 1-based position in the whole
  // text and as the full UTF-8 character, so "é" at bytes 35 and 36 shows as at 35; a ')' instead
  // of '}' makes the leading '{' the offending character; group numbers count from 0.
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c",
       "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"67e55044-10b1-426f-9247-bb680e5fe0cg",
       "invalid character: expected [0-9a-fA-F-], found `g` at 36"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8)",
       "invalid character: expected [0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cZ",
       "invalid character: expected [0-9a-fA-F-], found `Z` at 45"},
      {"67e55044-10b1-426f-9247-bb680e5fe0\xC3\xA9",
       "invalid character: expected [0-9a-fA-F-], found `\xC3\xA9` at 35"},
      {"67e55044-10b1-426f-9247bbb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e5504410b1426f9247bb680e5fe0c8abcd", "invalid group count: expected 5, found 1"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8",
       "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-92477-bb680e5fe0c",
       "invalid group length in group 3: expected 4, found 5"},
      {"{67e55044-10b1-426f-9247b-b680e5fe0c8}",
       "invalid group length in group 3: expected 4, found 5"},
  };
  for (const auto& [input, reason] : cases) {
    auto uuid = Uuid::parse(input);
    ASSERT_FALSE(uuid) << input;
    EXPECT_EQ(uuid.error().chain(), reason) << input;
  }
}

// Sixty-four fresh v4 values: the version digit at index 14 is '4', the variant digit at index 19
// is one of 8, 9, a or b, the text parses back equal, and the values stay distinct under both
// ordering and hashing.
TEST(UuidTest, V4HasVersionAndVariantAndDiffers) {
  std::set<Uuid> seen;
  std::unordered_set<Uuid> hashed;
  for (int i = 0; i < 64; ++i) {
    const Uuid uuid = Uuid::v4();
    const std::string text = uuid.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    EXPECT_EQ(*Uuid::parse(text), uuid);
    seen.insert(uuid);
    hashed.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(hashed.size(), 64u);
  const std::string text = uuid_v4();
  EXPECT_EQ(text[14], '4');
  EXPECT_TRUE(Uuid::parse(text));
}

TEST(UuidTest, OrderAndNil) {
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  // Order follows the bytes from first to last: the values first differ in byte 15, 00 against 01.
  EXPECT_LT(*Uuid::parse("00000000-0000-0000-0000-000000000001"),
            *Uuid::parse("00000000-0000-0000-0000-000000000100"));
}

}  // namespace
}  // namespace tessaly

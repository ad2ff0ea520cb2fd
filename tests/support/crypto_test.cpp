/*
 * Checks the SHA-256 helpers against fixed digests, both hashed in one call and fed one byte at a
 * time. It also checks that random alphanumeric strings have the requested length, contain only
 * letters and digits, and do not repeat.
 */
#include "support/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

TEST(CryptoTest, Sha256KnownAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& [input, digest] : cases) {
    EXPECT_EQ(sha256_hex(input), digest);
    Sha256 incremental;
    // Feeding one byte per update shows that the incremental state gives the same digest as
    // hashing the whole input at once.
    for (const char c : input) incremental.update(std::string_view(&c, 1));
    EXPECT_EQ(incremental.finish_hex(), digest);
    // Finishing starts a new message.
    incremental.update(input);
    EXPECT_EQ(incremental.finish_hex(), digest);
  }
}

TEST(CryptoTest, RandomAlphanumeric) {
  std::set<std::string> seen;
  std::set<char> characters;
  for (int i = 0; i < 200; ++i) {
    const std::string text = random_alphanumeric(32);
    ASSERT_EQ(text.size(), 32u);
    for (const char c : text) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << text;
      characters.insert(c);
    }
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(characters.size(), 62u);  // 6400 draws reach every character
  EXPECT_EQ(random_alphanumeric(0), "");
}

}  // namespace
}  // namespace tessaly

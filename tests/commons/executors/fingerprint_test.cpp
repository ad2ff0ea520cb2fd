/*
 * Tests FingerprintBuffer's byte encodings, with path_hex giving the hex of what one path writes.
 * The cases pin the hashes of empty presence sections, how paths are normalised before they are
 * encoded, and the bytes each scalar writer emits.
 */
#include "commons/executors/fingerprint.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace tessaly {
namespace {

std::string path_hex(std::string_view path) {
  FingerprintBuffer buffer;
  buffer.path(path);
  return hex_encode(buffer.bytes());
}

TEST(FingerprintTest, EmptySectionsHashTheirPresenceWords) {
  FingerprintBuffer k8s;
  k8s.presence(false);
  EXPECT_EQ(k8s.finish(), "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  FingerprintBuffer vm;
  vm.presence(false);
  vm.presence(false);
  EXPECT_EQ(vm.finish(), "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb");
}

TEST(FingerprintTest, PathEncoding) {
  EXPECT_EQ(path_hex("/home/u/./k"), "686f6d65756b0000000000000060");
  const std::string ab = path_hex("a/b");
  // Repeated, trailing and leading slashes and "." segments do not change the encoding, while a
  // leading "./" and a ".." segment do.
  for (const char* same : {"a//b", "a/b/", "/a/b", "a/./b"}) {
    EXPECT_EQ(path_hex(same), ab) << same;
  }
  EXPECT_NE(path_hex("./a"), path_hex("a"));
  EXPECT_NE(path_hex("a/../b"), path_hex("a/b"));
  // A leading "~" is written as a plain character, and its slash is dropped like any other
  // separator.
  EXPECT_EQ(path_hex("~/k").substr(0, 4), hex_encode("~k"));
  EXPECT_EQ(path_hex(""), "0000000000000000");
}

TEST(FingerprintTest, ScalarEncodings) {
  FingerprintBuffer buffer;
  buffer.text("");
  buffer.word(0);  // an empty list is its count word
  buffer.boolean(true);
  buffer.port(22);
  buffer.optional_text(std::nullopt);
  buffer.optional_text("x");
  // In order: empty text, a zero count word, true, port 22 in two bytes, an absent optional as a
  // zero word, then a present one as a word of one followed by its text.
  EXPECT_EQ(hex_encode(buffer.bytes()),
            "ff"
            "0000000000000000"
            "01"
            "1600"
            "0000000000000000"
            "0100000000000000"
            "78ff");
}

}  // namespace
}  // namespace tessaly

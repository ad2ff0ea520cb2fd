// The embedding of files into the program (cmake/Assets.cmake): the generated views hold the
// files' exact bytes, whatever they are.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "assets/test_fixtures.h"

namespace tessaly {
namespace {

std::string bytes_on_disk(const std::string& name) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/tests/support/fixtures/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(EmbeddedAssetsTest, ViewsHoldTheFilesExactBytes) {
  // Every byte value, then text that would end or bend a string literal ("\x41", a quote, a
  // trigraph, a raw-string end, a comment end, a trailing backslash).
  const std::string every_byte = bytes_on_disk("every_byte.bin");
  ASSERT_EQ(every_byte.size(), 256U + 15U);
  EXPECT_EQ(assets::test_fixtures::k_every_byte_bin, every_byte);
  EXPECT_TRUE(assets::test_fixtures::k_empty_txt.empty());
}

TEST(EmbeddedAssetsTest, TableListsTheFilesInOrder) {
  const auto& files = assets::test_fixtures::k_files;
  ASSERT_EQ(std::size(files), 2U);
  EXPECT_EQ(files[0].name, "every_byte.bin");
  EXPECT_EQ(files[0].bytes.data(), assets::test_fixtures::k_every_byte_bin.data());
  EXPECT_EQ(files[1].name, "empty.txt");
}

}  // namespace
}  // namespace tessaly

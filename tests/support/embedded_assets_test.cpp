// The embedding of files into the program (cmake/Assets.cmake): the generated views hold the
// files' exact bytes, whatever they are.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "assets/test_fixtures.h"
#include "assets/token_fixture.h"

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

TEST(EmbeddedAssetsTest, TokenIsReplacedExactlyAndAtByteBoundariesOnly) {
  // Other `${…}` and `@…@` forms stay; the bytes 04 05 44 f4 b4 54 e4 00 hold the token's hex
  // digits one digit off a byte boundary and stay too.
  using namespace std::string_view_literals;
  EXPECT_EQ(assets::token_fixture::k_token_txt,
            "areg.example:5000b ${X} @OTHER@ reg.example:5000reg.example:5000\n"
            "\x04\x05\x44\xf4\xb4\x54\xe4\x00\xff"sv);
}

}  // namespace
}  // namespace tessaly

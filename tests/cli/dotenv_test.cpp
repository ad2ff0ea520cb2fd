#include "cli/dotenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/files.h"

namespace tessaly::cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DotenvTest, ParsesTheSupportedForms) {
  struct Case {
    std::string text;
    Pairs expected;
  };
  const std::vector<Case> cases = {
      {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
      {"# comment\n\nexport C=3\r\n", {{"C", "3"}}},
      {"D='lit \\n $X' # note\n", {{"D", "lit \\n $X"}}},
      {"E=\"a\\tb\\n\\\"q\\\" \\$HOME\"\n", {{"E", "a\tb\n\"q\" $HOME"}}},
      {"F=value # trailing comment\nG=a#b\n", {{"F", "value"}, {"G", "a#b"}}},
      {"H=\nI.J_k=x", {{"H", ""}, {"I.J_k", "x"}}},
      // The first malformed line stops the load; earlier lines stay.
      {"K=1\n1BAD=2\nL=3\n", {{"K", "1"}}},
      {"M='open\nN=1\n", {}},
      {"O=\"bad \\q\"\nP=1\n", {}},
      {"Q 1\n", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_dotenv(c.text), c.expected) << c.text;
  }
}

TEST(DotenvTest, FindsTheNearestRegularFileInParents) {
  auto root = TempDir::create();
  ASSERT_TRUE(root.has_value());
  const auto top = root->path();
  std::filesystem::create_directories(top / "a" / "b" / ".env");  // a directory does not count
  std::ofstream(top / "a" / ".env") << "X=1\n";
  EXPECT_EQ(find_dotenv(top / "a" / "b"), top / "a" / ".env");
  EXPECT_EQ(find_dotenv(top / "a"), top / "a" / ".env");
}

}  // namespace
}  // namespace tessaly::cli

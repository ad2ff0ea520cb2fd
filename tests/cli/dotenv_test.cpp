/*
 * Tests the dotenv support in three parts: parse_dotenv turning text into ordered key/value pairs,
 * find_dotenv choosing which file a directory offers, and read_dotenv refusing files by owner,
 * mode, type and size. Each test builds its inputs in temporary directories and compares the exact
 * pairs, path or error chain returned.
 */
#include "cli/dotenv.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>

#include "support/files.h"
#include "testing/hostile_files.h"
#include "testing/temp_tree.h"

namespace tessaly::cli {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(DotenvTest, ParsesTheSupportedForms) {
  struct Case {
    std::string text;
    Pairs expected;
  };
  // Single quotes keep backslashes and '$' as written, while double quotes decode \t, \n, \" and
  // \$. An unquoted value drops a comment only when '#' follows a blank, so G keeps "a#b". A key
  // that starts with a digit, an unclosed quote, an unknown escape or a line without '=' ends the
  // parse, and only the pairs before that line are kept.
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

// A directory named .env is passed over for the parent's file, and asking from the parent itself
// gives the same file. A FIFO is still returned, because only directories are skipped here.
TEST(DotenvTest, FindsTheNearestOneThatIsNotADirectory) {
  auto root = TempDir::create();
  ASSERT_TRUE(root.has_value());
  const auto top = root->path();
  std::filesystem::create_directories(top / "a" / "b" / ".env");  // a directory does not count
  std::ofstream(top / "a" / ".env") << "X=1\n";
  EXPECT_EQ(find_dotenv(top / "a" / "b"), top / "a" / ".env");
  EXPECT_EQ(find_dotenv(top / "a"), top / "a" / ".env");
  // Anything else is the file meant, and refused when it is read.
  std::filesystem::create_directories(top / "a" / "c");
  testing::make_fifo(top / "a" / "c" / ".env");
  EXPECT_EQ(find_dotenv(top / "a" / "c"), top / "a" / "c" / ".env");
}

TEST(DotenvTest, ReadsOnlyFilesNoOneElseControls) {
  testing::TempTree tree;
  const auto at = [&](const char* name) { return tree.path() / name; };
  ASSERT_TRUE(write_file_atomic(at("own"), "A=1\n", 0600));
  ASSERT_TRUE(write_file_atomic(at("group"), "A=1\n", 0620));
  ASSERT_TRUE(write_file_atomic(at("world"), "A=1\n", 0646));
  ASSERT_TRUE(write_file_atomic(at("foreign"), "A=1\n", 0600));
  // chown to uid 65534 needs privilege, so the foreign case is only set up as root. Without root
  // the file stays the caller's and must read normally.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(at("foreign").c_str(), 65534, 65534), 0);
  }
  testing::make_fifo(at("fifo"));
  // A sparse file one byte over the limit reaches the size check without writing a megabyte.
  testing::make_sparse_file(at("large"), k_max_dotenv_size + 1);

  const std::pair<std::filesystem::path, std::string> cases[] = {
      {at("own"), ""},
      {at("group"), "writable by others than its owner (mode 0620)"},
      {at("world"), "writable by others than its owner (mode 0646)"},
      {at("foreign"), root ? "owned by another user (uid 65534)" : ""},
      {at("fifo"), "not a regular file (a FIFO)"},
      {at("large"), "larger than the limit of 1 MiB"},
      {at("missing"), "No such file or directory (os error 2)"},
  };
  for (const auto& [path, reason] : cases) {
    // Opening a FIFO for reading blocks until a writer appears, so every read runs under the
    // deadline helper given the FIFO's path.
    auto text = testing::with_fifo_deadline(at("fifo"), [&] { return read_dotenv(path); });
    // An empty reason means the read must succeed and return the file's text unchanged.
    if (reason.empty()) {
      EXPECT_EQ(text.value_or(""), "A=1\n") << path;
    } else {
      ASSERT_FALSE(text) << path;
      EXPECT_EQ(text.error().chain(), reason);
    }
  }
}

}  // namespace
}  // namespace tessaly::cli

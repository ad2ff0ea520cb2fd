#include "platform/process/path_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_tree.h"

namespace tessaly::process {
namespace {

namespace fs = std::filesystem;

class FindExecutable : public ::testing::Test {
 protected:
  void SetUp() override {
    m_old_cwd = fs::current_path();
    // a/tool is a directory, b/tool is not executable, c/tool is a program, d/tool links to it.
    fs::create_directories(m_root / "a" / "tool");
    make_file("b/tool", 0644);
    make_file("c/tool", 0755);
    fs::create_directories(m_root / "d");
    fs::create_symlink(m_root / "c" / "tool", m_root / "d" / "tool");
    fs::current_path(m_root);
  }
  void TearDown() override { fs::current_path(m_old_cwd); }
  void make_file(const std::string& relative, mode_t mode) {
    fs::create_directories((m_root / relative).parent_path());
    std::ofstream(m_root / relative) << "#!/bin/sh\n";
    ::chmod((m_root / relative).c_str(), mode);
  }
  tessaly::testing::TempTree m_tree{"lookup-test"};
  const fs::path& m_root = m_tree.path();
  fs::path m_old_cwd;
};

TEST_F(FindExecutable, TakesFirstExecutableRegularFileInPathOrder) {
  struct Case {
    std::string path_value;
    std::optional<std::string> expected;  // relative to the root
  };
  const std::string a = (m_root / "a").string();
  const std::string b = (m_root / "b").string();
  const std::string c = (m_root / "c").string();
  const std::string d = (m_root / "d").string();
  const std::vector<Case> cases = {
      {a + ":" + b + ":" + c, "c/tool"},  // a directory and a 0644 file are passed over
      {d + ":" + c, "d/tool"},            // a link to a program counts
      {a + ":c", "c/tool"},               // a relative entry is taken against the cwd
      {a + "::" + c, "c/tool"},           // an empty entry (the cwd) holds no tool
      {a + ":" + b, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c_ : cases) {
    const auto found = find_executable_in("tool", c_.path_value);
    if (c_.expected) {
      ASSERT_TRUE(found.has_value()) << c_.path_value;
      EXPECT_EQ(*found, m_root / *c_.expected) << c_.path_value;
      EXPECT_TRUE(found->is_absolute());
    } else {
      EXPECT_FALSE(found.has_value()) << c_.path_value << " gave " << found->string();
    }
  }
}

TEST_F(FindExecutable, EmptyEntryIsWorkingDirectory) {
  make_file("tool", 0755);
  EXPECT_EQ(find_executable_in("tool", "/nonexistent:"), m_root / "tool");
  EXPECT_EQ(find_executable_in("tool", ":/nonexistent"), m_root / "tool");
}

TEST_F(FindExecutable, NamesWithSlashOrEmptyAreNotLookedUp) {
  EXPECT_FALSE(find_executable_in("c/tool", m_root.string()).has_value());
  EXPECT_FALSE(find_executable_in("", (m_root / "c").string()).has_value());
}

}  // namespace
}  // namespace tessaly::process

#include "cli/log_targets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace tessaly::cli {
namespace {

// Every target the sources log with is in the list, so a directive naming it is accepted; and
// every listed target is still used, so the list names no target that logs nothing.
TEST(LogTargetsTest, ListMatchesTheTargetsOfTheSources) {
  const std::regex literal(R"re("((installer_commons|tessaly_installer_cli)(::[a-z0-9_]+)*)")re");
  std::set<std::string> used;
  const std::filesystem::path listing = std::filesystem::path("cli") / "log_targets.cpp";
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(TESSALY_SOURCE_DIR "/src")) {
    const auto& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) {
      continue;
    }
    if (path.string().ends_with(listing.string())) continue;
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
      used.insert((*it)[1].str());
    }
  }
  ASSERT_FALSE(used.empty());
  const auto targets = log_targets();
  const std::set<std::string> listed(targets.begin(), targets.end());
  EXPECT_EQ(listed.size(), targets.size()) << "a target is listed twice";
  EXPECT_EQ(used, listed);
}

}  // namespace
}  // namespace tessaly::cli

#include "support/shown_name.h"

#include <gtest/gtest.h>

#include "support/text.h"

namespace tessaly {
namespace {

TEST(ShownNameTest, KeepsUsualNamesAndCutsLongOnesInTheMiddle) {
  struct Case {
    std::string name;
    std::size_t limit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", 8, ""},
      {"/etc/c.yaml", 11, "/etc/c.yaml"},
      {"abcdefghij", 4, "ab[\u2026 6 bytes left out \u2026]ij"},
      {"abcdefghijk", 5, "ab[\u2026 7 bytes left out \u2026]jk"},
      // Cuts move off the middle of a character: "é" is two bytes, "€" three.
      {"a\u00e9\u00e9\u00e9\u20ac\u20ac", 8, "a\u00e9[\u2026 7 bytes left out \u2026]\u20ac"},
  };
  for (const auto& c : cases) {
    const std::string shown = shown_name(c.name, c.limit);
    EXPECT_EQ(shown, c.expected) << c.name;
    EXPECT_TRUE(is_valid_utf8(shown)) << c.name;
  }
  const std::string huge = std::string(200000, 'x') + "/end.yaml";
  const std::string shown = shown_name("/start/" + huge);
  EXPECT_LE(shown.size(), k_shown_name_limit + 40);
  EXPECT_TRUE(shown.starts_with("/start/xx"));
  EXPECT_TRUE(shown.ends_with("xx/end.yaml"));
}

}  // namespace
}  // namespace tessaly

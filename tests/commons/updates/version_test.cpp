/*
 * Tests parse_version and Version ordering. Accepted forms may carry blanks and any number of
 * leading lowercase v. Texts that are not semver are rejected with a fixed message, and precedence
 * is checked across the pre-release and build parts.
 */
#include "commons/updates/version.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// Records a failure for text that does not parse and returns a default Version, so one bad input
// does not abort the test.
Version parsed(std::string_view text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version.has_value()) << text << ": " << version.error().chain();
  return version.value_or(Version{});
}

TEST(VersionTest, ParsesTrimmedAndPrefixedForms) {
  EXPECT_EQ(parsed("6.45.6"), (Version{6, 45, 6, {}, {}}));
  EXPECT_EQ(parsed(" v6.45.7 "), (Version{6, 45, 7, {}, {}}));
  // Repeated v prefixes are all stripped; only the lowercase v is, since "V6.45.6" is rejected.
  EXPECT_EQ(parsed("vv1.0.0"), (Version{1, 0, 0, {}, {}}));
  // Pre-release and build parts are split on dots. "007" is kept as build text, while a leading
  // zero in a numeric pre-release identifier ("1.2.3-01") is rejected.
  EXPECT_EQ(parsed("1.0.0-rc.1+build.007").pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed("1.0.0-rc.1+build.007").build, (std::vector<std::string>{"build", "007"}));
}

TEST(VersionTest, RejectsWhatIsNotSemver) {
  for (const char* text :
       {"6.45", "V6.45.6", "01.2.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2", "1.2.3.4", "", "a.b.c",
        "1..3", "1.2.3-a..b", "99999999999999999999.0.0"}) {
    auto version = parse_version(text);
    ASSERT_FALSE(version.has_value()) << text;
    // Every rejection has the same message with the input appended and exactly one cause beneath
    // it; even the 20-digit all-numeric major is rejected.
    EXPECT_EQ(version.error().message(), std::string("invalid semver version: ") + text);
    EXPECT_EQ(version.error().causes().size(), 1u) << text;
  }
}

TEST(VersionTest, Precedence) {
  const std::vector<std::string> ascending = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                              "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                                              "1.0.0+2",     "1.0.0+a",       "1.0.1",
                                              "1.1.0",       "2.0.0",         "10.0.0"};
  // Each adjacent pair must compare strictly less. Numeric identifiers compare as numbers (beta.2
  // < beta.11), alphanumeric ones rank above numeric ones (alpha.1 < alpha.beta), and a release
  // ranks above its pre-releases. 1.0.0+1 < 1.0.0+2 < 1.0.0+a shows that build metadata orders
  // too.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(parsed(ascending[i]), parsed(ascending[i + 1]))
        << ascending[i] << " < " << ascending[i + 1];
  }
  // The v prefix plays no part in equality.
  EXPECT_EQ(parsed("v1.2.3"), parsed("1.2.3"));
}

}  // namespace
}  // namespace tessaly

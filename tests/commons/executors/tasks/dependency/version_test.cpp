/*
 * Table tests of extract_version, which picks the first dotted three-part number out of tool
 * output, and version_satisfies, which compares an installed version string against a required one
 * for a named tool. version_satisfies returns success or an error whose chain text is compared
 * whole. The cases show that extraction accepts any Unicode decimal digits while parsing refuses
 * them. They also show that a wrong part count is reported before either side is parsed.
 */
#include <gtest/gtest.h>

#include "commons/executors/tasks/dependency/version_probe.h"

namespace tessaly {
namespace {

TEST(ExtractVersion, TakesTheFirstThreePartVersion) {
  struct Case {
    std::string text;
    std::optional<std::string> version;
  };
  const Case cases[] = {
      {"v4.0.0+g1a2b", "4.0.0"},
      {"Client Version: v1.32.0\nKustomize Version: v5.5.0", "1.32.0"},
      {"ansible [core 2.16.3]\n  config file = None", "2.16.3"},
      {"v1.2.3.4", "1.2.3"},
      {"Terraform v1.12.0\non linux_amd64", "1.12.0"},
      {"1.2", std::nullopt},
      {"release 10", std::nullopt},
      {"", std::nullopt},
      // Arabic-Indic digits are decimal digits of Unicode: captured here, refused when parsed.
      {"v\u0661.\u0662.\u0663", "\u0661.\u0662.\u0663"},
  };
  for (const Case& c : cases) {
    // Streaming the text into the failure message names the case that failed.
    EXPECT_EQ(extract_version(c.text), c.version) << c.text;
  }
}

// A leading '+' parses like an unsigned number, but '-' does not. 4294967296 is 2^32 and is
// already too large for a part. In "99999999999x" the overflow is reported before the bad digit,
// while "4x9999999999" reports the digit: the first problem met from the left decides. "1..0" has
// three parts, one of them empty. Part counts differing on either side give the format error,
// which states both counts.
TEST(VersionSatisfies, ComparesMajorMinorPatch) {
  struct Case {
    const char* installed;
    const char* required;
    const char* error;  // nullptr: satisfied
  };
  const Case cases[] = {
      {"1.33.0", "1.32.0", nullptr},
      {"1.32.0", "1.32.0", nullptr},
      {"2.0.0", "1.99.99", nullptr},
      {"+1.2.3", "1.2.3", nullptr},
      {"1.31.99", "1.32.0",
       "Version requirement not met for 'kubectl': installed '1.31.99' < required '1.32.0'"},
      {"4294967296.0.0", "1.0.0",
       "Failed to parse installed version '4294967296.0.0': number too large to fit in target "
       "type"},
      {"99999999999x.0.0", "1.0.0",
       "Failed to parse installed version '99999999999x.0.0': number too large to fit in target "
       "type"},
      {"4x9999999999.0.0", "1.0.0",
       "Failed to parse installed version '4x9999999999.0.0': invalid digit found in string"},
      {"-1.0.0", "1.0.0",
       "Failed to parse installed version '-1.0.0': invalid digit found in string"},
      {"+", "1.0.0", "Failed to parse installed version '+': invalid digit found in string"},
      {"1.0.0", "1..0",
       "Failed to parse required version '1..0': cannot parse integer from empty string"},
      {"\u0661.\u0662.\u0663", "1.0.0",
       "Failed to parse installed version '\u0661.\u0662.\u0663': invalid digit found in string"},
      {"1.32.0", "1.32",
       "Version format error: expected 3 parts (major.minor.patch), got installed: 3 parts, "
       "required: 2 parts"},
      {"1.2.3.4", "1.2.3",
       "Version format error: expected 3 parts (major.minor.patch), got installed: 4 parts, "
       "required: 3 parts"},
  };
  for (const Case& c : cases) {
    // "kubectl" only names the tool in the unmet-requirement message.
    auto result = version_satisfies(c.installed, c.required, "kubectl");
    if (c.error == nullptr) {
      EXPECT_TRUE(result) << c.installed << " vs " << c.required;
    } else {
      // ASSERT stops the case here, so error() is never read from a successful result.
      ASSERT_FALSE(result) << c.installed << " vs " << c.required;
      EXPECT_EQ(result.error().chain(), c.error);
    }
  }
}

}  // namespace
}  // namespace tessaly

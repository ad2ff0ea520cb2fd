#pragma once
// Semantic Versioning 2.0.0 versions, as the update check reads and compares them.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tessaly {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  // Precedence: numbers, then a pre-release ranks below its release, then build metadata (none
  // below some; two compare like pre-release identifiers).
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
  friend bool operator==(const Version& a, const Version& b) {
    return (a <=> b) == std::strong_ordering::equal;
  }
};

// Trims white space and leading lower-case "v"s, then reads a strict SemVer 2.0.0 version.
// Error: "invalid semver version: {text}" (the text as given), caused by the parser's message.
Result<Version> parse_version(std::string_view text);

}  // namespace tessaly

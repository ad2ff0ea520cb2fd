#pragma once
// The publisher's SHA-256 checksum files: a bare digest, or "<hex>  [*]<name>" lines.

#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly {

// The last path segment of a URL (without query or fragment): the artifact's file name.
std::string_view url_file_name(std::string_view url);

// The digest (lower-case hex) for `artifact` in the checksum file `text` fetched from
// `checksum_url`: the line naming it, else a lone bare digest. Error: "Checksum file {} has no
// SHA-256 entry for '{}'".
Result<std::string> find_checksum(std::string_view text, std::string_view checksum_url,
                                  std::string_view artifact);

// Compares the SHA-256 of `body` with `expected`: "Checksum mismatch for '{}': expected {}, got
// {}".
Result<void> verify_checksum(std::string_view body, std::string_view expected,
                             std::string_view artifact);

}  // namespace tessaly

#pragma once
// A fresh key pair for the SSH benchmarks.

#include <cstdio>
#include <filesystem>
#include <optional>

#include "testing/child_process.h"

namespace tessaly::bench {

// Writes an unencrypted Ed25519 key `<dir>/id_ed25519` and its ".pub" with ssh-keygen; returns
// the private key's path, or nullopt (with a line on stderr) when ssh-keygen fails.
inline std::optional<std::filesystem::path> make_ed25519_key(const std::filesystem::path& dir) {
  auto key = dir / "id_ed25519";
  if (testing::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()}).exit_code !=
      0) {
    std::fprintf(stderr, "ssh-keygen failed\n");
    return std::nullopt;
  }
  return key;
}

}  // namespace tessaly::bench

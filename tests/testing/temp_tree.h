#pragma once
// A fresh private temporary directory for a test, removed with its content on release: the
// project's TempDir, made in one step for use as a member or a local.

#include <filesystem>
#include <string>

#include "support/files.h"

namespace tessaly::testing {

class TempTree {
 public:
  // Throws (failing the test) when the directory cannot be made.
  explicit TempTree(const std::string& prefix = "tessaly-test")
      : m_dir(TempDir::create(prefix + "-").value()) {}

  const std::filesystem::path& path() const { return m_dir.path(); }

 private:
  TempDir m_dir;
};

}  // namespace tessaly::testing

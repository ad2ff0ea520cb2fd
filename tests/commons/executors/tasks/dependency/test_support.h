#pragma once
// Helpers of the tool-check tests: a scratch directory, the working directory and environment
// restored on drop, fake tools, captured log lines.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/crypto.h"
#include "support/log.h"
#include "testing/log_capture.h"
#include "testing/temp_tree.h"

namespace tessaly::testing {

// A private temporary directory, removed with its content on release.
using ScratchDir = TempTree;

// Restores the working directory and PATH (and the listed variables) when dropped.
class ProcessStateGuard {
 public:
  explicit ProcessStateGuard(std::vector<std::string> names = {"PATH"}) : m_names(names) {
    m_cwd = std::filesystem::current_path();
    for (const std::string& name : m_names) {
      const char* value = std::getenv(name.c_str());
      m_values.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ProcessStateGuard(const ProcessStateGuard&) = delete;
  ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;
  ~ProcessStateGuard() {
    std::filesystem::current_path(m_cwd);
    for (std::size_t i = 0; i < m_names.size(); ++i) {
      if (m_values[i]) {
        ::setenv(m_names[i].c_str(), m_values[i]->c_str(), 1);
      } else {
        ::unsetenv(m_names[i].c_str());
      }
    }
  }

 private:
  std::filesystem::path m_cwd;
  std::vector<std::string> m_names;
  std::vector<std::optional<std::string>> m_values;
};

// Writes a file with O_CLOEXEC and closes it before anyone runs it.
inline void write_file(const std::filesystem::path& path, const std::string& content,
                       mode_t mode = 0755) {
  if (!path.parent_path().empty()) {
    std::filesystem::create_directories(path.parent_path());
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0 ||
      ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    throw std::runtime_error("cannot write " + path.string());
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

// A fake tool: a shell script printing `output` (stdout) and `error` (stderr), then `tail`.
inline void fake_tool(const std::filesystem::path& path, const std::string& output,
                      const std::string& error = "", const std::string& tail = "exit 0") {
  write_file(path, "#!/bin/sh\nprintf '%s' '" + output + "'\nprintf '%s' '" + error + "' >&2\n" +
                       tail + "\n");
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  in.seekg(0, std::ios::end);
  bytes.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// A fake kubectl as the loopback server hands it out.
inline const std::string k_fake_kubectl = "#!/bin/sh\necho 'Client Version: v1.32.0'\n";

inline std::string archive_fixture(const std::string& relative) {
  return read_file(std::filesystem::path(ARCHIVE_FIXTURES) / relative);
}

using LogCapture = ::tessaly::test::LogCapture;

}  // namespace tessaly::testing

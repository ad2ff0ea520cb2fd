#pragma once
// Helpers of the tool-check tests: a scratch directory, the working directory and environment
// restored on drop, fake tools, captured log lines.

#include <fcntl.h>
#include <openssl/sha.h>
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

#include "commons/executors/tasks/dependency/dependency_log.h"

namespace tessaly::testing {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tool-check-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    m_path = pattern;
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  const std::filesystem::path& path() const { return m_path; }

 private:
  std::filesystem::path m_path;
};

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

inline std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string out;
  for (unsigned char b : digest) {
    out += fmt::format("{:02x}", b);
  }
  return out;
}

// A fake kubectl as the loopback server hands it out.
inline const std::string k_fake_kubectl = "#!/bin/sh\necho 'Client Version: v1.32.0'\n";

inline std::string archive_fixture(const std::string& relative) {
  return read_file(std::filesystem::path(ARCHIVE_FIXTURES) / relative);
}

// Collects log lines as "LEVEL message" while alive.
class LogCapture {
 public:
  LogCapture() {
    dependency_log::set_sink([this](dependency_log::Level level, std::string_view message) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(name(level)) + " " + std::string(message));
    });
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  ~LogCapture() { dependency_log::set_sink(nullptr); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  std::size_t count(const std::string& line) const {
    std::size_t n = 0;
    for (const std::string& l : lines()) {
      n += l == line ? 1 : 0;
    }
    return n;
  }

 private:
  static std::string_view name(dependency_log::Level level) {
    switch (level) {
      case dependency_log::Level::Error:
        return "ERROR";
      case dependency_log::Level::Warn:
        return "WARN";
      case dependency_log::Level::Info:
        return "INFO";
      case dependency_log::Level::Debug:
        return "DEBUG";
    }
    return "";
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace tessaly::testing

#pragma once
// Captures the SSH layer's log records for one test; restores standard error on release.

#include <mutex>
#include <string>
#include <vector>

#include "commons/installer/utils/ssh/ssh_log.h"

namespace tessaly::ssh::test_keys {

class LogCapture {
 public:
  LogCapture() {
    slog::set_sink([this](slog::Level level, std::string_view, std::string_view message) {
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(level == slog::Level::Warn    ? "WARN "
                                    : level == slog::Level::Error ? "ERROR "
                                                                  : "INFO ") +
                        std::string(message));
    });
  }
  ~LogCapture() { slog::set_sink(nullptr); }

  std::vector<std::string> lines() {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // How many lines start with `prefix`.
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& line : m_lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace tessaly::ssh::test_keys

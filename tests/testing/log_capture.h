#pragma once
// Log capture for tests: the logged messages as a list, with or without their level.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.h"

namespace tessaly::test {

// Sends each logged message (the text after "] ", without the newline) to `messages`, with the
// filter at info.
inline void capture_log_messages(std::vector<std::string>& messages) {
  log::set_filter("info");
  log::set_sink([&messages](std::string_view line) {
    std::string_view message = line.substr(line.find("] ") + 2);
    if (message.ends_with('\n')) message.remove_suffix(1);
    messages.emplace_back(message);
  });
}

// Captures the log records of one test, from any thread, as "LEVEL message" texts; restores the
// normal sink on release.
class LogCapture {
 public:
  LogCapture() {
    log::set_sink([this](std::string_view line) {
      // "[2026-12-13T10:00:00Z WARN  target] message"
      const std::size_t level_at = line.find(' ') + 1;
      const std::size_t level_end = line.find(' ', level_at);
      const std::size_t message_at = line.find("] ");
      if (level_at == 0 || level_end == std::string_view::npos ||
          message_at == std::string_view::npos) {
        return;
      }
      std::string_view message = line.substr(message_at + 2);
      if (message.ends_with('\n')) message.remove_suffix(1);
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(line.substr(level_at, level_end - level_at)) + " " +
                        std::string(message));
    });
  }
  ~LogCapture() { log::set_sink(nullptr); }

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

}  // namespace tessaly::test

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

// Captures the log records of one test, from any thread, as "LEVEL message" texts (info and
// above; continuation lines without their indentation); restores the logger on release.
class LogCapture {
 public:
  LogCapture() {
    log::set_filter("info");
    log::set_sink([this](std::string_view line) {
      // "[2026-12-13T10:00:00Z WARN  target] message\n"
      const std::size_t level_at = line.find(' ') + 1;
      const std::size_t level_end = line.find(' ', level_at);
      const std::size_t message_at = line.find("] ");
      if (level_at == 0 || level_end == std::string_view::npos ||
          message_at == std::string_view::npos) {
        return;
      }
      std::string message(line.substr(message_at + 2));
      if (message.ends_with('\n')) message.pop_back();
      for (std::size_t at = message.find("\n    "); at != std::string::npos;
           at = message.find("\n    ", at + 1)) {
        message.erase(at + 1, 4);
      }
      std::lock_guard lock(m_mutex);
      m_lines.push_back(std::string(line.substr(level_at, level_end - level_at)) + " " + message);
    });
  }
  ~LogCapture() { log::reset_for_tests(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
  }
  // How many lines start with `prefix`.
  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }
  // How many lines are exactly `text`.
  std::size_t count_exact(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line == text ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

}  // namespace tessaly::test

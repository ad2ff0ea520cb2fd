#pragma once
// Error: the one generic error value of the project. It holds a message and a chain of causes,
// outermost first, and prints as "message: cause: cause".

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/shown_name.h"

namespace tessaly {

class Error {
 public:
  Error() = default;
  // Implicit so that `return Error{"..."}` and `return "..."s` style returns read naturally.
  Error(std::string message)
      : m_message(std::move(message)) {}              // NOLINT(google-explicit-constructor)
  Error(const char* message) : m_message(message) {}  // NOLINT(google-explicit-constructor)

  // A format text holding line breaks makes a message of several lines: its line breaks are the
  // message's own, so its shown form (below) keeps them and escapes the arguments' texts instead.
  template <typename... Args>
  static Error format(fmt::format_string<Args...> fmt, Args&&... args) {
    const fmt::string_view text = fmt;
    if (std::string_view(text.data(), text.size()).find('\n') == std::string_view::npos) {
      return Error(fmt::format(fmt, std::forward<Args>(args)...));
    }
    Error error(format_shown(text, args...));
    error.m_shown.emplace_back(format_shown(text, shown_arg(args)...));
    return error;
  }

  // An error for a failed system call: "{operation} '{object}'" caused by the OS text of `err`
  // (as os_error_text prints it). The errno value is kept (os_error()).
  static Error from_errno(std::string_view operation, std::string_view object, int err);

  // Returns this error as the cause of a new outer message.
  [[nodiscard]] Error context(std::string outer) &&;
  [[nodiscard]] Error context(std::string outer) const&;

  // The outermost message alone.
  const std::string& message() const { return m_message; }
  // The causes under the message, nearest first.
  const std::vector<std::string>& causes() const { return m_causes; }
  // "message: cause: cause".
  std::string chain() const;
  // The innermost cause, or the message when there is none: what went wrong, without the
  // outer messages that say where.
  const std::string& root_cause() const { return m_causes.empty() ? m_message : m_causes.back(); }
  // The errno of the innermost system-call failure, 0 when there is none.
  int os_error() const { return m_os_error; }

  // The message (index 0) or a cause (index 1 on) as a message line shows it: its control
  // characters escaped (shown_text), line feeds among them, except the line breaks of a message
  // that `format` made from a format text holding them.
  std::string shown(std::size_t index) const;
  // The chain, each part shown so: what a log line holds of this error.
  ShownLines shown_chain() const;

  Error& set_os_error(int err) {
    m_os_error = err;
    return *this;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string m_message;
  std::vector<std::string> m_causes;
  int m_os_error = 0;
  // The shown forms of the message and the causes, in that order, where they are not their
  // escaped texts; empty when none is.
  std::vector<std::optional<std::string>> m_shown;
};

// The text of an OS error code as operators know it from other tools:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tessaly

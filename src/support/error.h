#pragma once
// Error: the one generic error value of the project. It holds a message and a chain of causes,
// outermost first, and prints as "message: cause: cause".

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace tessaly {

class Error {
 public:
  Error() = default;
  // Implicit so that `return Error{"..."}` and `return "..."s` style returns read naturally.
  Error(std::string message)
      : m_message(std::move(message)) {}              // NOLINT(google-explicit-constructor)
  Error(const char* message) : m_message(message) {}  // NOLINT(google-explicit-constructor)

  template <typename... Args>
  static Error format(fmt::format_string<Args...> fmt, Args&&... args) {
    return Error(fmt::format(fmt, std::forward<Args>(args)...));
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

  Error& set_os_error(int err) {
    m_os_error = err;
    return *this;
  }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string m_message;
  std::vector<std::string> m_causes;
  int m_os_error = 0;
};

// The text of an OS error code as operators know it from other tools:
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace tessaly

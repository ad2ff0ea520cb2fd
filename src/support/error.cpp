/*
 * Builds Error's chain of causes. context pushes the current message down as the nearest cause
 * under a new outer message. The shown forms are worked out on demand, either from m_shown
 * overrides or by escaping the plain text.
 */
#include "support/error.h"

#include <cstring>

namespace tessaly {

// For example, ("Failed to read", "/x", 2) gives the message "Failed to read '/x'" and the cause
// "No such file or directory (os error 2)".
Error Error::from_errno(std::string_view operation, std::string_view object, int err) {
  Error error(fmt::format("{} '{}'", operation, object));
  error.m_causes.push_back(os_error_text(err));
  error.m_os_error = err;
  return error;
}

Error Error::context(std::string outer) && {
  m_causes.insert(m_causes.begin(), std::move(m_message));
  m_message = std::move(outer);
  // Prepending nullopt keeps m_shown aligned, with the message at index 0 and the causes after it.
  // An empty m_shown means no overrides, so it is left empty.
  if (!m_shown.empty()) m_shown.insert(m_shown.begin(), std::nullopt);
  return std::move(*this);
}

// Works on a copy, so the error it is called on keeps its own chain.
Error Error::context(std::string outer) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(outer));
}

std::string Error::chain() const {
  std::string out = m_message;
  for (const auto& cause : m_causes) {
    out += ": ";
    out += cause;
  }
  return out;
}

std::string Error::shown(std::size_t index) const {
  if (index < m_shown.size() && m_shown[index]) return *m_shown[index];
  // Index i above 0 names cause i - 1. at() throws std::out_of_range for an index past the last
  // cause.
  return shown_text(index == 0 ? m_message : m_causes.at(index - 1));
}

ShownLines Error::shown_chain() const {
  ShownLines out{shown(0)};
  // The loop runs to i == m_causes.size() inclusive, because index 0 is the message and the causes
  // take indexes 1 to n.
  for (std::size_t i = 1; i <= m_causes.size(); ++i) {
    out.text += ": ";
    out.text += shown(i);
  }
  return out;
}

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not point into buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, err);
}

}  // namespace tessaly

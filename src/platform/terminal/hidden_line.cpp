// The hidden line: typed bytes are kept in a buffer that is wiped whenever it grows or is
// released, so no copy of a secret is left behind in freed memory.

#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/terminal/widget_session.h"
#include "platform/terminal/widgets.h"
#include "support/text.h"

namespace tessaly::terminal {
namespace {

// Holds typed UTF-8 in a heap block it manages itself rather than a growing std::string, so each
// old block can be wiped before it is freed.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { release(); }

  void append(char32_t code_point) {
    std::string bytes;  // short: held inline, never on the heap
    append_utf8(bytes, code_point);
    const std::size_t count = bytes.size();
    // Capacity doubles past what is needed, with at least 32 bytes. Example: 31 bytes held plus a
    // 2-byte character grows to 66.
    if (m_size + count > m_capacity) grow(std::max<std::size_t>(32, 2 * (m_size + count)));
    std::memcpy(m_data.get() + m_size, bytes.data(), count);
    m_size += count;
    secure_wipe(bytes);
  }

  // Removes the last code point.
  void pop() {
    if (m_size == 0) return;
    // Steps back over continuation bytes to the last lead byte, then wipes the removed bytes.
    std::size_t end = m_size - 1;
    while (end > 0 && (static_cast<unsigned char>(m_data[end]) & 0xc0) == 0x80) --end;
    secure_wipe(m_data.get() + end, m_size - end);
    m_size = end;
  }

  bool empty() const { return m_size == 0; }
  SecretString take() {
    // Copies into the SecretString, then wipes and frees the buffer, which is left empty.
    SecretString secret(std::string_view(m_data.get(), m_size));
    release();
    return secret;
  }

 private:
  void grow(std::size_t capacity) {
    auto bigger = std::make_unique<char[]>(capacity);
    if (m_size > 0) std::memcpy(bigger.get(), m_data.get(), m_size);
    // The old block is wiped only after its bytes are copied; m_size stays as it was.
    release_keep_size();
    m_data = std::move(bigger);
    m_capacity = capacity;
  }
  void release_keep_size() {
    if (m_data) secure_wipe(m_data.get(), m_capacity);
    m_data.reset();
    m_capacity = 0;
  }
  void release() {
    release_keep_size();
    m_size = 0;
  }

  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace

Result<SecretString> hidden_line(Terminal& terminal, std::string_view question,
                                 std::string_view hint, bool accept_empty) {
  WidgetSession session(terminal);
  TRY(session.start());
  const std::string prompt =
      fmt::format("{}\x1b[2m{}\x1b[0m ", question_line(question), displayable(hint));
  // The visible prompt is "?", a space, the question, the hint and a trailing space, hence the 3.
  // Example: "Token" with hint "(hidden)" puts the cursor at column 16.
  const std::size_t column =
      count_code_points(displayable(question)) + count_code_points(displayable(hint)) + 3;
  TRY(session.canvas().draw(Frame{{prompt}, 0, column}));
  SecretBuffer typed;
  while (true) {
    // A read error returns early, without the report line.
    TRY_ASSIGN(const Key key, terminal.read_key());
    if (key.kind == KeyKind::Char) {
      typed.append(key.code_point);
    } else if (key.kind == KeyKind::Backspace) {
      typed.pop();
    } else if (key.kind == KeyKind::Enter && (accept_empty || !typed.empty())) {
      break;
    }
  }
  // A fixed mask, so the report does not show the secret's length.
  TRY(session.canvas().finish(report_line(question, "********")));
  return typed.take();
}

}  // namespace tessaly::terminal

#pragma once
// Drawing of the widgets: one write per frame. A frame replaces the previous one in place (move
// up to its first row, carriage return, erase to the end of the screen, then the lines), with
// auto-wrap off so that a long line stays on one row and the count of rows to erase stays right.
// A widget that ends without its report line leaves no frame behind.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal.h"
#include "support/result.h"

namespace tessaly::terminal {

// Text from elsewhere made safe to draw: invalid UTF-8 and control characters become U+FFFD, so
// no escape sequence in a name can reach the terminal.
std::string displayable(std::string_view text);

// The last characters of `text` that fit in `columns` (one column per code point).
std::string_view tail_to_fit(std::string_view text, std::size_t columns);

// The styled pieces shared by the widgets.
std::string question_line(std::string_view question);                         // "? {question}"
std::string report_line(std::string_view question, std::string_view answer);  // "✔ {q} · {a}"
std::string refusal_line(std::string_view message);                           // "✗ {message}"

struct Frame {
  std::vector<std::string> lines;
  // Where the cursor stays; no column: the cursor is hidden.
  std::size_t cursor_row = 0;
  std::optional<std::size_t> cursor_column;
};

// Draws through the active raw mode (write_active_frame), so that an interrupt can erase the
// frame from another thread; after that nothing more is drawn.
class Canvas {
 public:
  explicit Canvas(const Terminal& terminal) : m_terminal(terminal) {}
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // Erases a frame left without its report line.
  ~Canvas();

  Result<void> draw(const Frame& frame);
  // Erases the widget and leaves the one report line.
  Result<void> finish(std::string_view report);

 private:
  const Terminal& m_terminal;
  std::size_t m_cursor_row = 0;
  bool m_drawn = false;
};

}  // namespace tessaly::terminal

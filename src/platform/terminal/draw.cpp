/*
 * Makes outside text drawable, builds the styled prompt, report and refusal lines, and redraws a
 * widget's frame in place through Canvas. Canvas remembers the row it left the cursor on, so the
 * next draw, finish or its destructor can erase from the frame's first row. It also remembers
 * whether a frame is on screen. Each write goes through write_active_frame with the current cursor
 * row, or with no row once the frame is gone. draw may be called any number of times; finish ends
 * the widget.
 */
#include "platform/terminal/draw.h"

#include <fmt/format.h>

#include "platform/terminal/raw_mode.h"
#include "support/text.h"

namespace tessaly::terminal {
namespace {

constexpr std::string_view k_bold = "\x1b[1m";
constexpr std::string_view k_reset = "\x1b[0m";

// C0 controls (ESC included), DEL and the C1 range 0x80–0x9f.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

std::string displayable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    // Each invalid decode step and each control character becomes one U+FFFD; valid characters are
    // copied byte for byte.
    if (c.valid && !is_control(c.code_point)) {
      out.append(text.substr(at, c.length));
    } else {
      append_utf8(out, 0xFFFD);
    }
    at += c.length;
  }
  return out;
}

// Walks backward one code point at a time, skipping continuation bytes (10xxxxxx) to reach each
// lead byte; the check before counting takes exactly `columns` code points. Example: "héllo" with
// 2 columns gives "lo", and 0 columns gives "".
std::string_view tail_to_fit(std::string_view text, std::size_t columns) {
  std::size_t start = text.size();
  std::size_t used = 0;
  while (start > 0) {
    std::size_t begin = start - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xc0) == 0x80) --begin;
    if (used == columns) break;
    ++used;
    start = begin;
  }
  return text.substr(start);
}

std::string question_line(std::string_view question) {
  return fmt::format("\x1b[36m?{} {}{}{}", k_reset, k_bold, displayable(question), k_reset);
}

std::string report_line(std::string_view question, std::string_view answer) {
  return fmt::format("\x1b[32m✔{} {} · \x1b[36m{}{}", k_reset, displayable(question),
                     displayable(answer), k_reset);
}

std::string refusal_line(std::string_view message) {
  return fmt::format("\x1b[31m✗ {}{}", displayable(message), k_reset);
}

Canvas::~Canvas() {
  // A widget that ends without its report line (an error, a stop request) takes its frame with
  // it, so that the next line written starts where the widget was. Best effort.
  if (!m_drawn) return;
  const std::string out = frame_erase_sequence(m_cursor_row);
  (void)write_active_frame([&] { return m_terminal.write(out); }, std::nullopt);
}

Result<void> Canvas::draw(const Frame& frame) {
  // Auto-wrap is turned off, and the cursor is shown only when the frame gives a column.
  std::string out = frame.cursor_column ? "\x1b[?7l\x1b[?25h" : "\x1b[?7l\x1b[?25l";
  out += frame_erase_sequence(m_cursor_row);
  for (std::size_t i = 0; i < frame.lines.size(); ++i) {
    if (i > 0) out += "\n";
    out += frame.lines[i];
  }
  const std::size_t last = frame.lines.empty() ? 0 : frame.lines.size() - 1;
  // After the lines the cursor sits on the last one, so it moves up to cursor_row. Example: 3
  // lines with cursor_row 0 give "\x1b[2A"; a cursor_row past the last line leaves it there.
  if (frame.cursor_row < last) out += fmt::format("\x1b[{}A", last - frame.cursor_row);
  out += "\r";
  // A zero count is skipped because a cursor-forward with parameter 0 still moves one column.
  if (frame.cursor_column && *frame.cursor_column > 0) {
    out += fmt::format("\x1b[{}C", *frame.cursor_column);
  }
  // Kept so that the next erase knows how far up the frame starts.
  m_cursor_row = std::min(frame.cursor_row, last);
  m_drawn = true;
  return write_active_frame([&] { return m_terminal.write(out); }, m_cursor_row);
}

Result<void> Canvas::finish(std::string_view report) {
  // Auto-wrap back on first: the report line keeps the whole answer.
  std::string out = frame_erase_sequence(m_cursor_row) + "\x1b[?7h";
  out += report;
  // The cursor is shown again after the report's newline.
  out += "\n\x1b[?25h";
  m_cursor_row = 0;
  m_drawn = false;
  return write_active_frame([&] { return m_terminal.write(out); }, std::nullopt);
}

}  // namespace tessaly::terminal

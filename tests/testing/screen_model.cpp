/*
 * Emulates enough of a terminal to check what a prompt draws: a grid of cells that each hold one
 * UTF-8 character, a cursor, and the rows scrolled off the top. feed buffers its bytes and lets
 * apply consume one element at a time. Anything not modelled is kept in m_error, where the first
 * case wins, while drawing goes on.
 */
#include "testing/screen_model.h"

#include <algorithm>
#include <charconv>

#include "support/text.h"

namespace tessaly::testing {

ScreenModel::ScreenModel(std::size_t columns, std::size_t rows)
    : m_columns(columns), m_rows(rows), m_cells(rows, std::vector<std::string>(columns, " ")) {}

void ScreenModel::resize(std::size_t columns, std::size_t rows) {
  m_columns = columns;
  m_rows = rows;
  m_cells.resize(rows);
  for (auto& row : m_cells) row.resize(columns, " ");
  m_row = std::min(m_row, rows - 1);
  m_column = std::min(m_column, columns - 1);
}

void ScreenModel::feed(std::string_view bytes) {
  m_pending.append(bytes);
  std::size_t at = 0;
  while (at < m_pending.size()) {
    // apply returns false when the remaining bytes are an incomplete sequence; they stay in
    // m_pending for the next feed.
    if (!apply(m_pending, at)) break;
  }
  m_pending.erase(0, at);
}

bool ScreenModel::apply(std::string_view bytes, std::size_t& at) {
  const unsigned char b = static_cast<unsigned char>(bytes[at]);
  const auto fail = [&](std::string what) {
    if (m_error.empty()) m_error = std::move(what);
  };
  if (b == 0x1b) {
    if (at + 1 >= bytes.size()) return false;
    if (bytes[at + 1] != '[') {
      fail("ESC " + std::string(1, bytes[at + 1]));
      at += 2;
      return true;
    }
    std::size_t i = at + 2;
    // Parameter and intermediate bytes (0x20 to 0x3f) are skipped up to the final byte; for
    // example "\x1b[12C" gives parameters "12" and final byte 'C'.
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
           static_cast<unsigned char>(bytes[i]) <= 0x3f) {
      ++i;
    }
    if (i >= bytes.size()) return false;
    csi(bytes.substr(at + 2, i - at - 2), bytes[i]);
    at = i + 1;
    return true;
  }
  if (b == '\r') {
    m_column = 0;
  } else if (b == '\n') {
    line_feed();
  } else if (b == '\b') {
    if (m_column > 0) --m_column;
  } else if (b < 0x20 || b == 0x7f) {
    fail("control byte " + std::to_string(b));
  } else {
    const Utf8Char c = decode_utf8(bytes, at);
    // An invalid sequence that runs to the end of the buffer may be a character split across
    // feeds, so it waits; otherwise it is shown as U+FFFD.
    if (!c.valid && at + c.length >= bytes.size()) return false;
    if (!c.valid) fail("invalid UTF-8");
    put(c.valid ? bytes.substr(at, c.length) : "\xef\xbf\xbd");
    at += c.length;
    return true;
  }
  ++at;
  return true;
}

void ScreenModel::csi(std::string_view parameters, char final_byte) {
  if (final_byte == 'm') return;
  if ((parameters == "?25" || parameters == "?7") && (final_byte == 'l' || final_byte == 'h')) {
    (parameters == "?7" ? m_wrap : m_cursor_visible) = final_byte == 'h';
    return;
  }
  std::size_t n = 0;
  const char* end = parameters.data() + parameters.size();
  // Parameters must be one decimal number or empty; an empty one counts as 1 for moves, so
  // "\x1b[A" moves up one row.
  const bool numeric = parameters.empty() || std::from_chars(parameters.data(), end, n).ptr == end;
  const std::size_t count = parameters.empty() ? 1 : n;
  if (numeric) {
    switch (final_byte) {
      case 'A':
        m_row -= std::min(m_row, count);
        return;
      case 'B':
        m_row = std::min(m_rows - 1, m_row + count);
        return;
      case 'C':
        m_column = std::min(m_columns - 1, m_column + count);
        return;
      case 'D':
        m_column -= std::min(m_column, count);
        return;
      case 'G':
        // Column numbers are 1-based: "\x1b[5G" puts the cursor at index 4, and 0 is treated as 1.
        m_column = std::min(m_columns - 1, count == 0 ? 0 : count - 1);
        return;
      default:
        break;
    }
    // Only mode 0 (from the cursor to the end) of erase in display and erase in line is modelled;
    // J also blanks every row below.
    if ((final_byte == 'J' || final_byte == 'K') && n == 0) {
      auto& row = m_cells[m_row];
      std::fill(row.begin() + static_cast<std::ptrdiff_t>(std::min(m_column, m_columns)), row.end(),
                " ");
      if (final_byte == 'J') {
        for (std::size_t r = m_row + 1; r < m_rows; ++r) m_cells[r].assign(m_columns, " ");
      }
      return;
    }
  }
  if (m_error.empty()) m_error = "CSI " + std::string(parameters) + final_byte;
}

void ScreenModel::put(std::string_view character) {
  // After a write the cursor may sit one past the last column. The wrap happens only when the next
  // character comes, and that character is dropped when autowrap (?7) is off.
  if (m_column >= m_columns) {
    if (!m_wrap) return;  // clipped at the right edge
    m_column = 0;
    line_feed();
  }
  m_cells[m_row][m_column++] = std::string(character);
}

void ScreenModel::line_feed() {
  if (m_row + 1 < m_rows) {
    ++m_row;
    return;
  }
  // At the bottom the top row goes into history and a blank row is appended.
  m_scrolled.push_back(row_text(m_cells.front()));
  m_cells.erase(m_cells.begin());
  m_cells.emplace_back(m_columns, " ");
}

std::string ScreenModel::row_text(const std::vector<std::string>& row) const {
  std::string out;
  for (const auto& cell : row) out += cell;
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string ScreenModel::text() const {
  std::vector<std::string> rows;
  for (const auto& row : m_cells) rows.push_back(row_text(row));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) out += (i == 0 ? "" : "\n") + rows[i];
  return out;
}

std::string ScreenModel::history() const {
  std::string out;
  for (const auto& row : m_scrolled) out += row + "\n";
  return out + text();
}

}  // namespace tessaly::testing

#pragma once
// ScreenModel: a small terminal emulator for tests of drawn output. It knows what the prompts
// use and nothing more: UTF-8 text (one column per code point), CR, LF, BS, the CSI sequences
// A B C D G J K and m (colours are ignored), ?25l/h and ?7l/h (auto-wrap off clips at the right
// edge). Any other control or sequence is recorded as an error, so a test sees output it did not
// expect.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

class ScreenModel {
 public:
  ScreenModel(std::size_t columns, std::size_t rows);

  // Takes output bytes; a sequence may be split across calls.
  void feed(std::string_view bytes);
  void resize(std::size_t columns, std::size_t rows);

  // The rows, trailing blanks dropped, trailing empty rows dropped, joined with "\n".
  std::string text() const;
  // Every row that scrolled off the top, then text().
  std::string history() const;
  bool cursor_visible() const { return m_cursor_visible; }
  bool auto_wrap() const { return m_wrap; }
  // The first unknown control or sequence seen, "" when none.
  const std::string& error() const { return m_error; }

 private:
  bool apply(std::string_view bytes, std::size_t& at);  // false: needs more bytes
  void csi(std::string_view parameters, char final_byte);
  void put(std::string_view character);
  void line_feed();
  std::string row_text(const std::vector<std::string>& row) const;

  std::size_t m_columns;
  std::size_t m_rows;
  std::vector<std::vector<std::string>> m_cells;
  std::vector<std::string> m_scrolled;
  std::size_t m_row = 0;
  std::size_t m_column = 0;
  bool m_cursor_visible = true;
  bool m_wrap = true;
  std::string m_pending;
  std::string m_error;
};

}  // namespace tessaly::testing

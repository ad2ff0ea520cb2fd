/*
 * Runs every widget on one loop. A WidgetSession checks the terminal and enters raw mode; each
 * pass draws a whole Frame through the canvas, reads one key and updates the widget's state; the
 * exit path calls Canvas::finish with the report line. An error returned by TRY leaves through the
 * session's destructor, which restores the terminal. select and multi_select share MenuCursor and
 * menu_frame, and take the page size from the terminal's rows on every pass, so a resize shows on
 * the next draw.
 */
#include "platform/terminal/widgets.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/terminal/widget_session.h"
#include "support/text.h"

namespace tessaly::terminal {
namespace {

constexpr std::string_view k_pointer = "\x1b[36m❯\x1b[0m ";
constexpr std::string_view k_dim = "\x1b[2m";
constexpr std::string_view k_plain = "\x1b[0m";

Result<void> check_items(std::span<const std::string> items) {
  if (items.empty()) return Error("Cannot choose from an empty list");
  return ok();
}

// The cursor of a menu and its movement keys.
struct MenuCursor {
  // Stays below count, which check_items keeps non-zero, because every move reduces modulo count
  // or modulo the page count.
  std::size_t index;
  std::size_t count;

  // Moves for a movement key; false for any other key.
  bool move(const Key& key, std::size_t page) {
    const bool is_char = key.kind == KeyKind::Char;
    const auto c = key.code_point;
    if (key.kind == KeyKind::Down || key.kind == KeyKind::Tab || (is_char && c == U'j')) {
      index = (index + 1) % count;
    } else if (key.kind == KeyKind::Up || key.kind == KeyKind::BackTab || (is_char && c == U'k')) {
      index = (index + count - 1) % count;
    } else if (key.kind == KeyKind::Left || (is_char && c == U'h')) {
      // Pages are rounded up: count 5 and page 2 give 3 pages, and Left from index 1 goes to page
      // (0+3-1)%3 = 2, which is index 4.
      const std::size_t pages = (count + page - 1) / page;
      index = ((index / page + pages - 1) % pages) * page;
    } else if (key.kind == KeyKind::Right || (is_char && c == U'l')) {
      const std::size_t pages = (count + page - 1) / page;
      // From index 4, on the last of 3 pages, Right wraps to page 0, which is index 0.
      index = ((index / page + 1) % pages) * page;
    } else {
      return false;
    }
    return true;
  }
};

std::size_t page_size(const Terminal& terminal) {
  // At least 1, so the divisions by page in move and menu_frame never divide by zero.
  return std::max<std::size_t>(1, terminal.size().rows - 2);
}

// The question and the page of items around the cursor; `mark` gives an item's prefix.
template <typename Mark>
Frame menu_frame(std::string_view question, std::span<const std::string> items,
                 const MenuCursor& cursor, std::size_t page, Mark mark) {
  Frame frame;
  frame.lines.push_back(question_line(question));
  // Start of the cursor's page: page 3 and index 7 give items 6 to 8.
  const std::size_t first = cursor.index / page * page;
  const std::size_t end = std::min(items.size(), first + page);
  for (std::size_t i = first; i < end; ++i) {
    frame.lines.push_back(fmt::format("{}{}{}", i == cursor.index ? k_pointer : "  ", mark(i),
                                      displayable(items[i])));
  }
  return frame;
}

bool is_char(const Key& key, char32_t c) {
  return key.kind == KeyKind::Char && key.code_point == c;
}

}  // namespace

Result<std::size_t> select(Terminal& terminal, std::string_view question,
                           std::span<const std::string> items, std::size_t cursor) {
  TRY(check_items(items));
  // Checked before the session starts, so a bad default draws nothing.
  if (cursor >= items.size()) {
    return Error::format("Default index {} is out of bounds for list of {} items", cursor,
                         items.size());
  }
  WidgetSession session(terminal);
  TRY(session.start());
  MenuCursor menu{cursor, items.size()};
  while (true) {
    const std::size_t page = page_size(terminal);
    TRY(session.canvas().draw(
        menu_frame(question, items, menu, page, [](std::size_t) { return ""; })));
    TRY_ASSIGN(const Key key, terminal.read_key());
    if (menu.move(key, page_size(terminal))) continue;  // the size may have changed meanwhile
    if (key.kind == KeyKind::Enter || is_char(key, U' ')) break;
  }
  TRY(session.canvas().finish(report_line(question, items[menu.index])));
  return menu.index;
}

Result<std::vector<std::size_t>> multi_select(Terminal& terminal, std::string_view question,
                                              std::span<const std::string> items) {
  TRY(check_items(items));
  WidgetSession session(terminal);
  TRY(session.start());
  MenuCursor menu{0, items.size()};
  std::vector<bool> chosen(items.size(), false);
  const auto mark = [&](std::size_t i) { return chosen[i] ? "◉ " : "◯ "; };
  while (true) {
    const std::size_t page = page_size(terminal);
    TRY(session.canvas().draw(menu_frame(question, items, menu, page, mark)));
    TRY_ASSIGN(const Key key, terminal.read_key());
    if (menu.move(key, page_size(terminal))) continue;  // the size may have changed meanwhile
    // Space toggles the item and the loop redraws; only Enter breaks, and other keys just redraw.
    if (is_char(key, U' ')) chosen[menu.index] = !chosen[menu.index];
    if (key.kind == KeyKind::Enter) break;
  }
  std::vector<std::size_t> indices;
  std::string answer;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!chosen[i]) continue;
    indices.push_back(i);
    // Chosen items are joined by ", " in index order; with none chosen, the report line has an
    // empty answer.
    answer += answer.empty() ? items[i] : ", " + items[i];
  }
  TRY(session.canvas().finish(report_line(question, answer)));
  return indices;
}

Result<std::string> line_input(Terminal& terminal, std::string_view question, std::string_view hint,
                               const LineCheck& check) {
  WidgetSession session(terminal);
  TRY(session.start());
  const std::string prompt =
      fmt::format("{}{}{}{} ", question_line(question), k_dim, displayable(hint), k_plain);
  // Columns taken before the typed text: the code points of the displayed question and hint, plus
  // three.
  const std::size_t prompt_columns =
      count_code_points(displayable(question)) + count_code_points(displayable(hint)) + 3;
  std::string typed;
  std::string refusal;
  while (true) {
    const std::size_t columns = terminal.size().columns;
    // One column is kept free after the text: 80 columns and a 20-column prompt leave 59, and a
    // narrower terminal leaves 0.
    const std::size_t room = columns > prompt_columns + 1 ? columns - prompt_columns - 1 : 0;
    const std::string_view shown = tail_to_fit(typed, room);
    Frame frame;
    frame.lines.push_back(prompt + std::string(shown));
    if (!refusal.empty()) frame.lines.push_back(refusal_line(refusal));
    // Capped at the last column, so the cursor stays on screen even when the prompt alone is
    // wider.
    frame.cursor_column = std::min(columns - 1, prompt_columns + count_code_points(shown));
    TRY(session.canvas().draw(frame));
    TRY_ASSIGN(const Key key, terminal.read_key());
    if (key.kind == KeyKind::Char) {
      append_utf8(typed, key.code_point);
    } else if (key.kind == KeyKind::Backspace && !typed.empty()) {
      std::size_t end = typed.size() - 1;
      while (end > 0 && (static_cast<unsigned char>(typed[end]) & 0xc0) == 0x80) --end;
      typed.resize(end);
    } else if (key.kind == KeyKind::Enter) {
      // The check sees the text as typed; its answer only feeds the report line, and the typed
      // text is what gets returned.
      auto answer = check(typed);
      if (answer) {
        TRY(session.canvas().finish(report_line(question, *answer)));
        return typed;
      }
      // The refusal stays under the prompt while editing goes on, until the next Enter replaces it
      // or succeeds.
      refusal = answer.error().message();
    }
  }
}

Result<bool> confirm(Terminal& terminal, std::string_view question, bool default_yes) {
  WidgetSession session(terminal);
  TRY(session.start());
  const std::string prompt = fmt::format("{} {}{}{} ", question_line(question), k_dim,
                                         default_yes ? "(Y/n)" : "(y/N)", k_plain);
  const std::size_t column = count_code_points(displayable(question)) + 9;
  bool answer = default_yes;
  while (true) {
    TRY(session.canvas().draw(Frame{{prompt}, 0, column}));
    TRY_ASSIGN(const Key key, terminal.read_key());
    if (is_char(key, U'y') || is_char(key, U'Y')) {
      answer = true;
    } else if (is_char(key, U'n') || is_char(key, U'N')) {
      answer = false;
    } else if (key.kind != KeyKind::Enter) {
      continue;
    }
    break;
  }
  TRY(session.canvas().finish(report_line(question, answer ? "yes" : "no")));
  return answer;
}

}  // namespace tessaly::terminal

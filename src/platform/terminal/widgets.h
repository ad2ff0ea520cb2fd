#pragma once
// The widgets: select, multi-select, line input, hidden line and confirm. Each checks its
// arguments first, then the terminal (Terminal::check), and draws nothing when a check fails.
// While it is up it holds raw mode (RawMode) and draws on the terminal's output; when it ends it
// leaves one report line, "✔ {question} · {answer}". Every error restores the terminal.
//
// Keys of the menus: next item (wrapping) ↓, Tab, j; previous item ↑, Shift-Tab, k; first item
// of the previous or next page (wrapping) ←/h, →/l; a page is the terminal's rows less two.
// Every other key does nothing (Esc, q and Ctrl-D included).

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/terminal.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly::terminal {

// Errors of the argument checks.
//   "Cannot choose from an empty list"
//   "Default index {} is out of bounds for list of {} items"

// One item chosen with Enter or Space; returns its index.
Result<std::size_t> select(Terminal& terminal, std::string_view question,
                           std::span<const std::string> items, std::size_t cursor);

// Space toggles the item under the cursor (all start off), Enter confirms; returns the chosen
// indices in ascending order.
Result<std::vector<std::size_t>> multi_select(Terminal& terminal, std::string_view question,
                                              std::span<const std::string> items);

// Takes a typed line. `check` gets the line as typed when Enter is pressed and returns the
// answer for the report line, or an error whose message is shown as "✗ {message}" under the
// prompt while the line stays open for editing. `hint` follows the question as given.
using LineCheck = std::function<Result<std::string>(const std::string& typed)>;
Result<std::string> line_input(Terminal& terminal, std::string_view question, std::string_view hint,
                               const LineCheck& check);

// Takes a line without echo and without drawing anything per key. An empty line is asked again
// silently unless `accept_empty`. The report line shows "********".
Result<SecretString> hidden_line(Terminal& terminal, std::string_view question,
                                 std::string_view hint, bool accept_empty);

// "(Y/n)" or "(y/N)" after the question; y/Y and n/N answer at once, Enter takes the default,
// other keys are ignored. The report line shows "yes" or "no".
Result<bool> confirm(Terminal& terminal, std::string_view question, bool default_yes);

}  // namespace tessaly::terminal

#pragma once
// RawMode: holds a terminal in the mode the prompts need while a widget is up, and gives the
// previous mode back when it ends.
//
// Entering saves the input termios, then clears ICANON, ECHO, IEXTEN, IXON and ICRNL and sets
// VMIN 1, VTIME 0, applied at once (TCSANOW: keys typed ahead are kept). ISIG stays on, with
// VQUIT and VSUSP disabled, so Ctrl-C still raises SIGINT while Ctrl-\ and Ctrl-Z arrive as
// plain bytes that the widgets ignore. Output processing (OPOST, ONLCR) is kept. Leaving
// restores the saved termios and turns the cursor and auto-wrap back on.
//
// One raw mode is active at a time in the process. restore_active_terminal() gives it back from
// any thread, and erases the frame its widget has drawn: an interrupt calls it before it writes
// its message, and the immediate exit on a second interrupt before the process ends.

#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "support/result.h"

namespace tessaly::terminal {

class RawMode {
 public:
  RawMode(int in_fd, int out_fd) : m_in(in_fd), m_out(out_fd) {}
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode();

  Result<void> enter();

 private:
  int m_in;
  int m_out;
  bool m_entered = false;
};

// Restores the terminal of the active raw mode, if any (idempotent), after erasing the frame its
// widget has on the screen, so that what is written next starts where the widget was.
void restore_active_terminal();

// The active widget's output: runs `write` under the lock restore_active_terminal() takes and
// records `cursor_row`, the row of the frame the cursor is left on (none: no frame is left). Once
// the terminal was restored, nothing is written and the widget's frame stays erased.
Result<void> write_active_frame(const std::function<Result<void>()>& write,
                                std::optional<std::size_t> cursor_row);

// Moves from the frame's row `cursor_row` to its first row and erases to the end of the screen.
std::string frame_erase_sequence(std::size_t cursor_row);

}  // namespace tessaly::terminal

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
// any thread; the immediate exit on a second interrupt calls it before the process ends.

#include <termios.h>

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

// Restores the terminal of the active raw mode, if any (idempotent).
void restore_active_terminal();

}  // namespace tessaly::terminal

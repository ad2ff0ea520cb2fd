#pragma once
// The frame every widget runs in: the terminal check, raw mode and the canvas. Internal to the
// terminal library.

#include "platform/terminal/draw.h"
#include "platform/terminal/raw_mode.h"
#include "platform/terminal/terminal.h"

namespace tessaly::terminal {

class WidgetSession {
 public:
  explicit WidgetSession(Terminal& terminal)
      : m_terminal(terminal), m_raw(terminal.in_fd(), terminal.out_fd()), m_canvas(terminal) {}

  Result<void> start() {
    TRY(m_terminal.check());
    return m_raw.enter();
  }
  Terminal& terminal() { return m_terminal; }
  Canvas& canvas() { return m_canvas; }

 private:
  Terminal& m_terminal;
  RawMode m_raw;
  Canvas m_canvas;
};

}  // namespace tessaly::terminal

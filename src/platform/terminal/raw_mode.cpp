/*
 * Keeps one process-wide record of the raw mode in force, guarded by a mutex that the RawMode
 * destructor, restore_active_terminal() and write_active_frame() all share. enter() fills the
 * record, and each frame write notes the cursor's row in the widget's frame. restore_locked() then
 * erases that frame, puts the saved settings back and empties the record, after which restores and
 * frame writes do nothing.
 */
#include "platform/terminal/raw_mode.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::terminal {
namespace {

constexpr std::string_view k_cursor_and_wrap_on = "\x1b[?7h\x1b[?25h";

struct ActiveTerminal {
  std::mutex mutex;
  bool active = false;
  int in = -1;
  int out = -1;
  termios saved{};
  // The row of the widget's frame the cursor is on, while a frame is on the screen.
  std::optional<std::size_t> frame_row;
};

ActiveTerminal& active_terminal() {
  static ActiveTerminal a;
  return a;
}

// Called with the mutex held.
void restore_locked(ActiveTerminal& a) {
  if (!a.active) return;
  ::tcsetattr(a.in, TCSANOW, &a.saved);
  std::string out;
  if (a.frame_row) out = frame_erase_sequence(*a.frame_row);
  out += k_cursor_and_wrap_on;
  const ssize_t written = ::write(a.out, out.data(), out.size());
  (void)written;  // best effort: the terminal may be gone
  // Clearing the record makes a second restore a no-op, such as the destructor running after an
  // interrupt has already restored.
  a.active = false;
  a.frame_row.reset();
}

}  // namespace

Result<void> RawMode::enter() {
  termios saved{};
  if (::tcgetattr(m_in, &saved) != 0) {
    return Error::from_errno("Failed to read the terminal settings of", "standard input", errno);
  }
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VQUIT] = _POSIX_VDISABLE;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  auto& a = active_terminal();
  // The lock is taken before the settings change, so a concurrent restore never finds the terminal
  // raw without a record of it.
  std::lock_guard lock(a.mutex);
  // On failure nothing is recorded and m_entered stays false, so the destructor leaves the
  // terminal alone.
  if (::tcsetattr(m_in, TCSANOW, &raw) != 0) {
    return Error::from_errno("Failed to set the terminal settings of", "standard input", errno);
  }
  a.active = true;
  a.in = m_in;
  a.out = m_out;
  a.saved = saved;
  m_entered = true;
  return ok();
}

RawMode::~RawMode() {
  if (!m_entered) return;
  auto& a = active_terminal();
  std::lock_guard lock(a.mutex);
  restore_locked(a);
}

void restore_active_terminal() {
  auto& a = active_terminal();
  std::lock_guard lock(a.mutex);
  restore_locked(a);
}

Result<void> write_active_frame(const std::function<Result<void>()>& write,
                                std::optional<std::size_t> cursor_row) {
  auto& a = active_terminal();
  std::lock_guard lock(a.mutex);
  if (!a.active) return ok();
  a.frame_row = cursor_row;
  return write();
}

std::string frame_erase_sequence(std::size_t cursor_row) {
  std::string out;
  if (cursor_row > 0) out = "\x1b[" + std::to_string(cursor_row) + "A";
  out += "\r\x1b[J";
  return out;
}

}  // namespace tessaly::terminal

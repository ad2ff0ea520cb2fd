// The terminal's settings around a widget: raw while it is up, given back after a return, an
// error, a stop request or the process-wide restore.

#include <termios.h>

#include <cstring>
#include <future>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/raw_mode.h"
#include "platform/terminal/widgets.h"
#include "testing/pty_fixture.h"

namespace tessaly::terminal {
namespace {

using tessaly::testing::PtyFixture;

const std::vector<std::string> k_items = {"a", "b"};

termios settings(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(TerminalState, IsRawOnlyWhileAWidgetIsUp) {
  PtyFixture pty;
  const termios before = settings(pty.slave());
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return select(terminal, "Pick one", k_items, 0); });
  ASSERT_TRUE(pty.wait_for("? Pick one"));
  const termios raw = settings(pty.slave());
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0U);
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0U);
  EXPECT_NE(raw.c_lflag & ISIG, 0U);
  EXPECT_NE(raw.c_oflag & OPOST, 0U);
  EXPECT_EQ(raw.c_cc[VQUIT], _POSIX_VDISABLE);
  EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
  EXPECT_EQ(raw.c_cc[VINTR], before.c_cc[VINTR]);
  pty.send("\r");
  ASSERT_TRUE(done.get());
  EXPECT_TRUE(same(settings(pty.slave()), before));
  EXPECT_TRUE(pty.wait_for_screen("✔ Pick one · a"));
  EXPECT_TRUE(pty.output().ends_with("\x1b[?25h"));
}

TEST(TerminalState, AClosedTerminalEndsTheWidgetWithAnError) {
  PtyFixture pty;
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return hidden_line(terminal, "Password", "", false); });
  ASSERT_TRUE(pty.wait_for("? Password"));
  pty.send("abc");
  pty.hang_up();
  const auto secret = done.get();
  ASSERT_FALSE(secret);
  EXPECT_TRUE(secret.error().message() == "terminal input closed" ||
              secret.error().message().starts_with("failed to read from the terminal: "))
      << secret.error().chain();
}

TEST(TerminalState, AStopRequestEndsTheWidgetAtOnceAndRestores) {
  PtyFixture pty;
  const termios before = settings(pty.slave());
  std::stop_source stop;
  Terminal terminal(pty.slave(), pty.slave(), stop.get_token());
  auto done =
      std::async(std::launch::async, [&] { return select(terminal, "Pick one", k_items, 0); });
  ASSERT_TRUE(pty.wait_for("? Pick one"));
  stop.request_stop();
  const auto chosen = done.get();
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error().chain(), k_interrupted);
  EXPECT_TRUE(same(settings(pty.slave()), before));
}

TEST(TerminalState, TheProcessWideRestoreGivesTheTerminalBackWhileAWidgetIsUp) {
  PtyFixture pty;
  const termios before = settings(pty.slave());
  std::stop_source stop;
  Terminal terminal(pty.slave(), pty.slave(), stop.get_token());
  auto done = std::async(std::launch::async, [&] { return confirm(terminal, "Create it?", true); });
  ASSERT_TRUE(pty.wait_for("? Create it?"));
  restore_active_terminal();  // what the immediate exit on a second interrupt calls
  EXPECT_TRUE(same(settings(pty.slave()), before));
  stop.request_stop();
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(same(settings(pty.slave()), before));
}

// What is written after a widget that ended without its answer starts where the widget was: a
// widget ended by an error (here a stop request) erases its frame, and the process-wide restore,
// which the first interrupt calls before it writes its message, erases the frame of the widget
// that is up, which draws nothing after it.
TEST(TerminalState, NoFrameIsLeftUnderTheNextLine) {
  for (const bool restore_first : {false, true}) {
    SCOPED_TRACE(restore_first ? "restored while up" : "stopped");
    PtyFixture pty;
    std::stop_source stop;
    Terminal terminal(pty.slave(), pty.slave(), stop.get_token());
    ASSERT_TRUE(terminal.write("before\n"));
    auto done =
        std::async(std::launch::async, [&] { return select(terminal, "Pick one", k_items, 1); });
    ASSERT_TRUE(pty.wait_for("❯ b"));
    if (restore_first) {
      restore_active_terminal();
      ASSERT_TRUE(terminal.write("Interrupted\n"));
    }
    stop.request_stop();
    EXPECT_FALSE(done.get());
    if (!restore_first) {
      ASSERT_TRUE(terminal.write("Interrupted\n"));
    }
    EXPECT_TRUE(pty.wait_for_screen("before\nInterrupted"));
    // Erased, auto-wrap and the cursor back on, then the line.
    EXPECT_NE(pty.output().find("\r\x1b[J\x1b[?7h\x1b[?25hInterrupted"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly::terminal

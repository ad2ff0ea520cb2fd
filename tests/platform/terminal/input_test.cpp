// Line input, hidden line and confirm driven through a real pseudo-terminal.

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/terminal/widgets.h"
#include "testing/pty_fixture.h"

namespace tessaly::terminal {
namespace {

using tessaly::testing::PtyFixture;

// Accepts any line but "bad".
Result<std::string> refuse_bad(const std::string& typed) {
  if (typed == "bad") return Error("no bad lines");
  return typed;
}

TEST(LineInput, EditsByCodePointAndAsksAgainAfterARefusal) {
  PtyFixture pty;
  Terminal terminal(pty.slave(), pty.slave());
  auto done = std::async(std::launch::async,
                         [&] { return line_input(terminal, "Name", " [x]", refuse_bad); });
  ASSERT_TRUE(pty.wait_for("? Name [x]"));
  pty.send("bad\r");
  ASSERT_TRUE(pty.wait_for("? Name [x] bad\n✗ no bad lines"));
  pty.send(
      "\x7f\x7f\x7f"
      "h\xc3\xa9llo\x7f\x7f\x1b[15~\x01p\r");
  const auto typed = done.get();
  ASSERT_TRUE(typed) << typed.error().chain();
  EXPECT_EQ(*typed, "h\xc3\xa9lp");
  EXPECT_TRUE(pty.wait_for_screen("✔ Name · h\xc3\xa9lp"));
}

TEST(LineInput, ShowsTheTailOfAnAnswerWiderThanTheTerminal) {
  PtyFixture pty(20, 10);
  Terminal terminal(pty.slave(), pty.slave());
  auto done =
      std::async(std::launch::async, [&] { return line_input(terminal, "Name", "", refuse_bad); });
  ASSERT_TRUE(pty.wait_for("? Name"));
  pty.send("abcdefghijklmnopqrstuvwxyz");
  ASSERT_TRUE(pty.wait_for_screen("? Name opqrstuvwxyz"));  // the last column keeps the cursor
  pty.resize(30, 10);
  pty.send("0");
  ASSERT_TRUE(pty.wait_for_screen("? Name fghijklmnopqrstuvwxyz0"));
  pty.send("\r");
  EXPECT_EQ(done.get(), "abcdefghijklmnopqrstuvwxyz0");
}

TEST(HiddenLine, NeverDrawsTheTypedBytes) {
  struct Case {
    bool accept_empty;
    std::string_view keys;
    std::string_view secret;
  };
  const std::vector<Case> cases = {
      {false, "s3cr3t\r", "s3cr3t"},
      {false, "\r\rp\xc3\xa9\x7fw\r", "pw"},  // empty lines asked again; Backspace by code point
      {true, "\r", ""},
      {false, std::string_view("0123456789abcdef0123456789abcdef0123456789\r"),
       "0123456789abcdef0123456789abcdef0123456789"},  // grows past the first block
  };
  for (const auto& c : cases) {
    PtyFixture pty;
    Terminal terminal(pty.slave(), pty.slave());
    auto done = std::async(std::launch::async, [&] {
      return hidden_line(terminal, "Password", " [hidden]", c.accept_empty);
    });
    if (pty.wait_for("? Password [hidden]")) pty.send(c.keys);
    const auto secret = done.get();
    ASSERT_TRUE(secret) << secret.error().chain();
    EXPECT_EQ(secret->reveal(), c.secret);
    EXPECT_TRUE(pty.wait_for_screen("✔ Password · ********"));
    if (!c.secret.empty()) {
      EXPECT_EQ(pty.output().find(c.secret.substr(0, 2)), std::string::npos);
    }
  }
}

TEST(Confirm, AnswersAtTheKeyOrTakesTheDefault) {
  struct Case {
    bool default_yes;
    std::string_view keys;
    bool answer;
  };
  const std::vector<Case> cases = {
      {true, "y", true},    {true, "N", false},        {false, "Y", true}, {true, "\r", true},
      {false, "\r", false}, {true, "q\x1bx n", false},  // other keys are ignored
  };
  for (const auto& c : cases) {
    PtyFixture pty;
    Terminal terminal(pty.slave(), pty.slave());
    auto done = std::async(std::launch::async,
                           [&] { return confirm(terminal, "Create it?", c.default_yes); });
    if (pty.wait_for(c.default_yes ? "? Create it? (Y/n)" : "? Create it? (y/N)")) pty.send(c.keys);
    const auto answer = done.get();
    ASSERT_TRUE(answer) << answer.error().chain();
    EXPECT_EQ(*answer, c.answer) << ::testing::PrintToString(c.keys);
    EXPECT_TRUE(pty.wait_for_screen(c.answer ? "✔ Create it? · yes" : "✔ Create it? · no"));
  }
}

}  // namespace
}  // namespace tessaly::terminal

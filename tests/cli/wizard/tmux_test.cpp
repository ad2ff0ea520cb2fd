// The prompts in a real terminal emulator: tmux, driven by its key names. Skipped where tmux is
// not installed.

#include <string>

#include <gtest/gtest.h>

#include "platform/process/path_lookup.h"
#include "testing/temp_tree.h"
#include "testing/tmux_session.h"

namespace tessaly {
namespace {

using testing::TmuxSession;

TEST(PromptsInTmux, ChooseAndTypeHiddenWithTheKeysOfARealTerminal) {
  const auto tmux = process::find_executable("tmux");
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  testing::TempTree dir("tessaly-tmux");
  const std::string driver = PROMPT_DRIVER;
  TmuxSession session(
      *tmux, dir.path(),
      "env INSTALLER_LOG_STYLE=never " + driver + " select && " + driver + " password");
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.wait_for("Pick one"));
  session.send_keys({"Escape", "q", "BTab", "Tab", "Down", "Enter"});  // Esc, q do nothing
  ASSERT_TRUE(session.wait_for("answer: b"));
  EXPECT_TRUE(session.wait_for("✔ Pick one · b\nanswer: b"));
  ASSERT_TRUE(session.wait_for("Password"));
  session.send_keys({"-l", "s3cré"});  // Backspace takes the whole é
  session.send_keys({"BSpace", "Enter"});
  ASSERT_TRUE(session.wait_for("answer: 4"));
  EXPECT_NE(session.screen().find("✔ Password · ********"), std::string::npos);
  const std::string history = session.history();
  EXPECT_EQ(history.find("s3cr"), std::string::npos) << history;
}

}  // namespace
}  // namespace tessaly

// The prompts in a real terminal emulator: tmux, driven by its key names. Skipped where tmux is
// not installed.

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/path_lookup.h"
#include "platform/process/run.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

// A private tmux server with one 120x40 session whose pane stays after its command ends.
class TmuxSession {
 public:
  TmuxSession(const std::filesystem::path& tmux, const std::filesystem::path& dir,
              const std::string& pane_command)
      : m_tmux(tmux), m_socket(dir / "tmux.sock"), m_conf(dir / "tmux.conf") {
    std::ofstream(m_conf) << "set -g remain-on-exit on\n";
    m_started = tmux_run({"new-session", "-d", "-s", "w", "-x", "120", "-y", "40", pane_command})
                    .has_value();
  }
  ~TmuxSession() { (void)tmux_run({"kill-server"}); }

  bool started() const { return m_started; }
  void send_keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "w"});
    (void)tmux_run(keys);
  }
  std::string screen() { return tmux_run({"capture-pane", "-p", "-t", "w"}).value_or(""); }
  // The screen with the rows scrolled into tmux's history (a clear of the whole screen, as a
  // widget drawn on the top row does, scrolls it there).
  std::string history() {
    return tmux_run({"capture-pane", "-p", "-t", "w", "-S", "-"}).value_or("");
  }

  // Polls the pane (every 50 ms, up to 10 s) until it shows `text`.
  bool wait_for(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "tmux never showed: " << text << "\nscreen:\n" << screen();
    return false;
  }

 private:
  std::optional<std::string> tmux_run(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", m_socket.string(), "-f", m_conf.string()});
    process::Command command{.program = m_tmux.string(), .args = args};
    command.time_limit = std::chrono::seconds(10);
    const auto outcome = process::run(command);
    if (!outcome || !outcome->success()) return std::nullopt;
    return outcome->stdout_text;
  }

  std::filesystem::path m_tmux;
  std::filesystem::path m_socket;
  std::filesystem::path m_conf;
  bool m_started = false;
};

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

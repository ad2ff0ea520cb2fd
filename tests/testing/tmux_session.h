#pragma once
// TmuxSession: a private tmux server (its own socket in a test's directory) with one 120x40
// session whose pane stays after its command ends, driven by tmux's key names. Tests skip where
// tmux is not installed (process::find_executable("tmux")).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/run.h"

namespace tessaly::testing {

class TmuxSession {
 public:
  // `env` is passed to the pane with new-session's -e.
  TmuxSession(const std::filesystem::path& tmux, const std::filesystem::path& dir,
              const std::string& pane_command,
              const std::vector<std::pair<std::string, std::string>>& env = {})
      : m_tmux(tmux), m_socket(dir / "tmux.sock"), m_conf(dir / "tmux.conf") {
    // Set before the session starts: a command that ends quickly must not take its pane along.
    std::ofstream(m_conf) << "set -g remain-on-exit on\n";
    std::vector<std::string> args = {"new-session", "-d", "-s", "w", "-x", "120", "-y", "40"};
    for (const auto& [name, value] : env) args.insert(args.end(), {"-e", name + "=" + value});
    args.push_back(pane_command);
    m_started = tmux_run(args).has_value();
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  ~TmuxSession() { (void)tmux_run({"kill-server"}); }

  bool started() const { return m_started; }
  void send_keys(std::vector<std::string> keys) {
    keys.insert(keys.begin(), {"send-keys", "-t", "w"});
    (void)tmux_run(keys);
  }
  // Types the text as it is (send-keys -l).
  void type(const std::string& text) { send_keys({"-l", text}); }
  std::string screen() { return tmux_run({"capture-pane", "-p", "-t", "w"}).value_or(""); }
  // The screen with the rows scrolled into tmux's history (a clear of the whole screen, as a
  // widget drawn on the top row does, scrolls it there), lines that wrapped joined again.
  std::string history() {
    return tmux_run({"capture-pane", "-p", "-J", "-t", "w", "-S", "-"}).value_or("");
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

}  // namespace tessaly::testing

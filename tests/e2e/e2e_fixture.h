#pragma once
// The fixture of the black-box tests: the built binaries run as an operator runs them, with a
// private HOME and working directory, a plain PATH and no installer variables from the outer
// environment.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process/run.h"
#include "support/files.h"

extern char** environ;

namespace tessaly {

inline const std::string k_installer = TESSALY_BINARY_DIR "/src/cli/tessaly-installer-cli";
inline const std::string k_fake = TESSALY_BINARY_DIR "/tests/e2e/fake_installer";

inline std::string slurp(const std::filesystem::path& path) {
  return read_file(path).value_or("<none>");
}

inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// The `settings` section of the end-to-end configurations: logging in as `user` with the key at
// `key` (its public half at `key`.pub), and the test registry.
inline std::string e2e_settings_yaml(std::string_view user, std::string_view key) {
  return fmt::format(R"(settings:
  name: demo
  env: test
  ssh:
    user: {0}
    public_key:
      path: {1}.pub
    private_key:
      path: {1}
  harbor:
    url: registry.e2e.test
    username: robot$e2e
)",
                     user, key);
}

// A k8s_installation configuration running `steps` ("[vm, k8s]"), logging in to the nodes as
// `user` with the key at `key` (its public half at `key`.pub); `nodes` holds the two node lists
// as YAML indented for their place under `kuberenetes_cluster`.
inline std::string k8s_installation_config(std::string_view user, std::string_view key,
                                           std::string_view steps, std::string_view nodes) {
  return e2e_settings_yaml(user, key) + fmt::format(R"(install_steps: {0}
infrastructure:
  type: k8s_installation
  kuberenetes_cluster:
{1})",
                                                    steps, nodes);
}

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = TempDir::create("e2e");
    ASSERT_TRUE(dir.has_value());
    m_dir.emplace(std::move(*dir));
    m_home = m_dir->path() / "home";
    m_cwd = m_dir->path() / "work";
    std::filesystem::create_directories(m_home);
    std::filesystem::create_directories(m_cwd);
  }

  process::Command command(const std::string& program, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
    process::Command cmd;
    cmd.program = program;
    cmd.args = std::move(args);
    cmd.cwd = m_cwd;
    cmd.env = {
        {"HOME", m_home.native()}, {"PATH", "/usr/bin:/bin"}, {"INSTALLER_LOG_STYLE", "never"}};
    // A variable given here replaces the default of the same name (PATH with a bin folder first).
    for (auto& entry : env) {
      const auto same = std::find_if(cmd.env.begin(), cmd.env.end(),
                                     [&](const auto& e) { return e.first == entry.first; });
      if (same != cmd.env.end()) {
        same->second = std::move(entry.second);
      } else {
        cmd.env.push_back(std::move(entry));
      }
    }
    for (char** var = environ; *var != nullptr; ++var) {
      const std::string_view text = *var;
      if (!text.starts_with("INSTALLER_")) continue;
      const std::string name(text.substr(0, text.find('=')));
      const bool overridden = std::any_of(cmd.env.begin(), cmd.env.end(),
                                          [&](const auto& e) { return e.first == name; });
      if (!overridden) cmd.env_remove.push_back(name);
    }
    cmd.time_limit = std::chrono::seconds(60);
    return cmd;
  }

  process::Outcome run(const std::string& program, std::vector<std::string> args,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    auto outcome = process::run(command(program, std::move(args), std::move(env)));
    EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
    return outcome.value_or(process::Outcome{});
  }

  // `run` with a deadline short enough for a run that would block on a FIFO or read for ever.
  process::Outcome run_briefly(const std::string& program, std::vector<std::string> args,
                               std::chrono::seconds limit = std::chrono::seconds(10)) {
    auto cmd = command(program, std::move(args));
    cmd.time_limit = limit;
    auto outcome = process::run(cmd);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
    return outcome.value_or(process::Outcome{});
  }

  std::filesystem::path state() const { return m_dir->path() / "state"; }

  std::optional<TempDir> m_dir;
  std::filesystem::path m_home;
  std::filesystem::path m_cwd;
};

}  // namespace tessaly

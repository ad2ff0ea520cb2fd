#pragma once
// Runs Debian's Ansible tools for the tests with an environment of their own: home, Ansible's
// home and temporary directories under the test's directory, no ansible.cfg, no user settings,
// and the test's directory as the working directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/path_lookup.h"
#include "platform/process/run.h"

namespace tessaly::testing {

inline bool have_ansible_tool(const std::string& program) {
  return process::find_executable(program).has_value();
}

inline process::Outcome run_ansible_tool(const std::filesystem::path& dir, std::string program,
                                         std::vector<std::string> args) {
  const std::string root = (dir / "ansible-home").string();
  std::filesystem::create_directories(root);
  process::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.cwd = dir;
  command.env = {{"HOME", root},
                 {"ANSIBLE_HOME", root},
                 {"ANSIBLE_LOCAL_TEMP", root + "/tmp"},
                 {"ANSIBLE_REMOTE_TEMP", root + "/remote-tmp"},
                 {"ANSIBLE_NOCOLOR", "1"},
                 {"ANSIBLE_SSH_ARGS", "-o ControlMaster=no"}};
  command.env_remove = {"ANSIBLE_CONFIG", "ANSIBLE_HOST_KEY_CHECKING", "ANSIBLE_INVENTORY"};
  command.time_limit = std::chrono::seconds(120);
  auto outcome = process::run(command);
  EXPECT_TRUE(outcome.has_value()) << outcome.error().chain();
  return outcome ? std::move(*outcome) : process::Outcome{};
}

}  // namespace tessaly::testing

// One ansible-playbook run against a real sshd, logging in through the in-process agent, and
// sharing the known-hosts file with the SSH client both ways.

#include <gtest/gtest.h>

#include "commons/ssh/ssh_manager.h"
#include "test_keys.h"
#include "testing/sshd_fixture.h"

namespace tessaly::ssh {
namespace {

namespace fs = std::filesystem;

// Skips rather than fails when ansible-playbook is not installed or no sshd can be started.
TEST(AnsibleAgentRunTest, PlaybookLogsInThroughTheAgent) {
  if (::access("/usr/bin/ansible-playbook", X_OK) != 0) GTEST_SKIP() << "no ansible-playbook";
  tessaly::testing::Sshd::Options options;
  options.authorized_keys.push_back(test_keys::key_text("ed25519.pub"));
  std::string error;
  auto sshd = tessaly::testing::Sshd::start(options, error);
  if (!sshd) GTEST_SKIP() << error;

  tessaly::testing::TempTree tree("ansible");
  const fs::path dir = tree.path();
  const fs::path known_hosts = dir / "known_hosts";
  SshManager::Settings settings;
  settings.agent_base_dir = dir;
  // Ansible's ssh and this manager are given the same known_hosts path, so each one sees what the
  // other records.
  SshManager manager(test_keys::identity(sshd->user(), "ed25519"), known_hosts, settings);
  auto socket = manager.start_agent();
  ASSERT_TRUE(socket) << socket.error().display();

  const std::string port = std::to_string(sshd->port());
  // accept-new lets ssh record the unknown host key on first contact. The known-hosts and agent
  // paths are quoted because the whole string is parsed again as ssh arguments.
  tessaly::testing::write_text(
      dir / "inventory.ini",
      "[nodes]\nnode ansible_host=127.0.0.1 ansible_port=" + port +
          " ansible_user=" + sshd->user() +
          " ansible_connection=ssh ansible_python_interpreter=/usr/bin/python3 "
          "ansible_ssh_common_args='-o StrictHostKeyChecking=accept-new -o UserKnownHostsFile=\"" +
          known_hosts.string() + "\" -o IdentityAgent=\"" + socket->string() + "\"'\n");
  tessaly::testing::write_text(dir / "playbook.yml",
                               "- hosts: nodes\n  gather_facts: false\n  tasks:\n"
                               "    - command: echo ok\n");
  fs::create_directories(dir / "home");
  tessaly::testing::RunOptions run;
  run.cwd = dir;
  run.timeout = std::chrono::minutes(5);
  // HOME and every Ansible directory point into the temp tree, so the run touches nothing outside
  // it. ControlMaster=no keeps ssh from leaving a shared master connection behind.
  run.env = {{"HOME", (dir / "home").string()},
             {"ANSIBLE_HOME", (dir / "ansible").string()},
             {"ANSIBLE_LOCAL_TEMP", (dir / "ansible-local").string()},
             {"ANSIBLE_REMOTE_TEMP", (dir / "ansible-remote").string()},
             {"ANSIBLE_SSH_ARGS", "-o ControlMaster=no"},
             {"SSH_AUTH_SOCK", socket->string()}};
  const auto result = tessaly::testing::run(
      {"ansible-playbook", "-i", (dir / "inventory.ini").string(), (dir / "playbook.yml").string()},
      run);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

  // ssh records a non-default port as "[host]:port", so the entry must be found under that form.
  const auto found = tessaly::testing::run(
      {"ssh-keygen", "-F", "[127.0.0.1]:" + port, "-f", known_hosts.string()});
  EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
  const std::string recorded = tessaly::testing::read_text(known_hosts);
  // The manager must accept the entry ssh wrote and leave the file byte for byte unchanged.
  auto output = manager.run_command("127.0.0.1", sshd->port(), "echo again");
  ASSERT_TRUE(output);
  EXPECT_EQ(output->stdout_bytes, "again\n");
  EXPECT_EQ(tessaly::testing::read_text(known_hosts), recorded);
}

}  // namespace
}  // namespace tessaly::ssh

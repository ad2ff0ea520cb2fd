// Nodes that cannot be reached, come up late or come back with another host key, in the simulated
// data centre, each case in its own process: the run says which node and why, trusts no changed
// key, and resumes once the operator has put the node right.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"
#include "testing/child_process.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

class NodeRows : public DatacentreTest {
 protected:
  // The name a known_hosts line gives the node: its address, with the port when not 22.
  static std::string known_host(const Node& node) {
    return node.port() == 22 ? node.address() : fmt::format("[{}]:{}", node.address(), node.port());
  }

  // The line trusting the node's current host key.
  static std::string trusted_line(const Node& node) {
    const std::string key = node.host_public_key();
    return known_host(node) + " " + key.substr(0, key.rfind(' '));
  }

  std::filesystem::path known_hosts() const { return m_layout.state() / "known_hosts"; }

  // Waits until the log of the run under way holds `text`; false after 60 s.
  bool log_shows(const std::string& text) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      for (const auto& log : std::filesystem::directory_iterator(m_layout.logs())) {
        if (testing::read_text(log.path()).find(text) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Starts node `index` again on a new interface, with a new host key when `new_host_key`.
  void bring_back(std::size_t index, bool new_host_key) {
    ASSERT_EQ(m_nodes[index]->restart(new_host_key), "");
  }

  std::size_t playbook_runs() const { return tool("ansible-playbook").calls().size(); }
};

// The lines of a known_hosts file.
std::vector<std::string> known_hosts_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Every node is tried once within its limit: a paused sshd (the connection accepted, no banner)
// runs out of time, a missing machine has no route; the step fails before Ansible runs.
TEST_F(NodeRows, UnreachableNodesFailTheCheckEachWithItsReasonAndResumeOnceBack) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const std::string config = write_config(k8s_installation_config(false));
  m_nodes[1]->pause();
  m_nodes[2]->stop();
  const RunOutcome failed = run({"-c", config});
  ASSERT_EQ(failed.exit_code, 66) << failed.log;
  EXPECT_THAT(failed.log, HasSubstr("Node 10.213.0.12 validation failed: SSH connection to "
                                    "10.213.0.12 timed out after 10 seconds"));
  EXPECT_THAT(failed.log, HasSubstr("Node 10.213.0.13 validation failed: SSH connection to "
                                    "root@10.213.0.13 failed: "));
  EXPECT_THAT(failed.log, HasSubstr("No route to host"));
  EXPECT_EQ(count_of(failed.log, "validation failed: "), 2u) << failed.log;
  EXPECT_EQ(playbook_runs(), 0u);
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, failed, false), ::testing::IsEmpty());
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["data"]["failed_step"], "Kubernetes Cluster Provisioning");

  m_nodes[1]->resume();
  ASSERT_NO_FATAL_FAILURE(bring_back(2, false));
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
  EXPECT_EQ(playbook_runs(), 1u);
  EXPECT_EQ(events().back()["name"], "installer.installation_complete");
}

// A node rebuilt with a new host key after its key was trusted is refused, naming the file and
// line to remove, and the file is left as it was; once the operator removes the line with
// ssh-keygen, the run trusts the new key and Ansible connects with it.
TEST_F(NodeRows, AChangedHostKeyIsRejectedUntilItsLineIsRemoved_real_ansible) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const std::string config = write_config(k8s_installation_config(true));
  nlohmann::json failing = m_playbook;
  failing["rules"][0].erase("run");
  failing["rules"][0]["exit"] = 2;
  tool("ansible-playbook").set_scenario(failing);
  const RunOutcome failed = run({"-c", config});
  ASSERT_EQ(failed.exit_code, 66) << failed.log;
  EXPECT_THAT(failed.log, HasSubstr("Ansible playbook execution failed with exit code: Some(2)"));
  tool("ansible-playbook").set_scenario(m_playbook);

  const Node& rebuilt = *m_nodes[0];
  const std::string trusted = testing::read_text(known_hosts());
  const std::string old_line = trusted_line(rebuilt);
  const auto lines = known_hosts_lines(trusted);
  const auto found = std::find(lines.begin(), lines.end(), old_line);
  ASSERT_NE(found, lines.end()) << trusted;
  ASSERT_NO_FATAL_FAILURE(bring_back(0, true));
  // The cluster's API ran in the node's old namespace.
  m_api->stop();
  m_api.reset();
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const RunOutcome rejected = run({"--continue-installation"});
  ASSERT_EQ(rejected.exit_code, 66) << rejected.log;
  EXPECT_THAT(rejected.log, HasSubstr(fmt::format("host key rejected for root@{}:{}: ",
                                                  rebuilt.address(), rebuilt.port())));
  EXPECT_THAT(rejected.log,
              HasSubstr(fmt::format("does not match the key recorded for {} in {} (line {})",
                                    known_host(rebuilt), known_hosts().string(),
                                    found - lines.begin() + 1)));
  EXPECT_EQ(testing::read_text(known_hosts()), trusted);
  EXPECT_EQ(playbook_runs(), 1u);
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, rejected, false), ::testing::IsEmpty());

  const testing::RunResult removed = testing::run(
      {"/usr/bin/ssh-keygen", "-R", known_host(rebuilt), "-f", known_hosts().string()});
  ASSERT_EQ(removed.exit_code, 0) << removed.err;
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
  const auto now_trusted = known_hosts_lines(testing::read_text(known_hosts()));
  EXPECT_THAT(now_trusted, ::testing::Contains(trusted_line(rebuilt)));
  EXPECT_THAT(now_trusted, ::testing::Not(::testing::Contains(old_line)));
  // The stand-in playbook ran on the rebuilt node through the real Ansible.
  EXPECT_EQ(playbook_runs(), 2u);
  EXPECT_EQ(testing::read_text(rebuilt.root() / "etc/rancher/rke2/config.yaml"),
            "node-name: master-1\n");
}

// A machine whose sshd is not up at the first attempt is reached at the second, after the first
// pause; the run goes on as usual.
TEST_F(NodeRows, AVmWhoseSshdStartsLateIsReachedOnTheNextAttempt) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const std::string config = write_config(full_install_config());
  m_nodes[1]->stop();
  InstallerRun started = start({"-c", config});
  // The node comes up once the first attempt has failed, well before the second.
  const bool paused = log_shows("Waiting 5s before next retry...");
  const std::string restarted = m_nodes[1]->restart(false);
  const RunOutcome outcome = started.finish();
  ASSERT_TRUE(paused) << outcome.log;
  ASSERT_EQ(restarted, "");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  EXPECT_THAT(outcome.log, HasSubstr("Attempt 2/10 - connecting to 10.213.0.12..."));
  EXPECT_THAT(outcome.log, HasSubstr("✓ e2e-worker-1 is accessible via SSH"));
  EXPECT_THAT(outcome.log, HasSubstr("✗ SSH error (attempt 1/10): failed to connect: "
                                     "root@10.213.0.12:22: No route to host"));
  EXPECT_EQ(count_of(outcome.log, "before next retry"), 1u) << outcome.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaly::e2e

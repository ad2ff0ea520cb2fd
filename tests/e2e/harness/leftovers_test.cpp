// What a crashed run leaves in the temporary directory, in the simulated data centre: its tool
// kubeconfig (the cluster's token), its helm values file and its SSH agent's folder. The next
// run removes them before its first step and keeps those of another installer running at the
// same time (held here by the test itself, as a live run holds its own).
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"
#include "support/files.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class Leftovers : public DatacentreTest {
 protected:
  // The entries of the temporary directory whose names start with `prefix`.
  std::vector<fs::path> temporaries(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(m_layout.temp())) {
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Those of temporaries(prefix) that the test does not hold.
  std::vector<fs::path> left_by_the_killed_run(const std::string& prefix) const {
    auto found = temporaries(prefix);
    std::erase_if(found, [this](const fs::path& path) {
      return std::find(m_live.begin(), m_live.end(), path) != m_live.end();
    });
    return found;
  }

  // Another installer's files of each kind, alive while the test holds them.
  void hold_live_ones() {
    auto kubeconfig = TempFile::create("tessaly-kubeconfig-", ".yaml", m_layout.temp());
    auto values = TempFile::create("tessaly-values-", "", m_layout.temp());
    auto agent = TempDir::create("tessaly-ssh-agent-", m_layout.temp());
    ASSERT_TRUE(kubeconfig && values && agent);
    m_live = {kubeconfig->path(), values->path(), agent->path()};
    m_live_files.push_back(std::move(*kubeconfig));
    m_live_files.push_back(std::move(*values));
    m_live_dir.emplace(std::move(*agent));
  }

  // Each of `left` is gone and named by the run's log; the live ones are still there.
  void expect_removed(const std::vector<fs::path>& left, const RunOutcome& outcome) const {
    for (const auto& path : left) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
      EXPECT_THAT(outcome.log,
                  HasSubstr("Removed a leftover of an interrupted run: " + path.string()));
    }
    for (const auto& path : m_live) {
      EXPECT_TRUE(fs::exists(path)) << path;
      EXPECT_THAT(outcome.log, ::testing::Not(HasSubstr(path.string())));
    }
  }

  std::vector<fs::path> m_live;
  std::vector<TempFile> m_live_files;
  std::optional<TempDir> m_live_dir;
};

// Crashed while helm installs a release of an existing cluster reached by token: the tool
// kubeconfig holding the token and the values file of that install stay behind.
TEST_F(Leftovers, ACrashedRunsKubeconfigAndValuesFileGoWithTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
  const std::string config = write_config(existing_cluster_config(ExistingAuth::TokenWithCa) +
                                          bundles_selection(Bundles::One));
  ASSERT_NO_FATAL_FAILURE(hold_live_ones());
  const Stopped stopped = stop_at("helm.install.cert-manager", Stop::Crash, {"-c", config});
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  const auto kubeconfigs = left_by_the_killed_run("tessaly-kubeconfig-");
  const auto values = left_by_the_killed_run("tessaly-values-");
  ASSERT_FALSE(kubeconfigs.empty());
  ASSERT_FALSE(values.empty());
  for (const auto& path : kubeconfigs) {
    EXPECT_THAT(testing::read_text(path), HasSubstr(testing::FakeKubeApi::k_token));
  }
  std::vector<fs::path> left = kubeconfigs;
  left.insert(left.end(), values.begin(), values.end());

  // The resume fails at the release the crash left pending, after the clean-up.
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 70) << resumed.log;
  expect_removed(left, resumed);
  EXPECT_EQ(temporaries("tessaly-kubeconfig-"), std::vector<fs::path>{m_live[0]});
  EXPECT_EQ(temporaries("tessaly-values-"), std::vector<fs::path>{m_live[1]});
}

// Crashed while Ansible runs: the agent's folder with its socket stays behind.
TEST_F(Leftovers, ACrashedRunsAgentFolderGoesWithTheNextRun) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  seed_operator_kubeconfig();
  const std::string config = write_config(k8s_installation_config(false));
  m_playbook["rules"][0]["gate"] = "ansible.run";
  tool("ansible-playbook").set_scenario(m_playbook);
  ASSERT_NO_FATAL_FAILURE(hold_live_ones());
  const Stopped stopped = stop_at("ansible.run", Stop::Crash, {"-c", config});
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  const auto agents = left_by_the_killed_run("tessaly-ssh-agent-");
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_TRUE(fs::exists(fs::symlink_status(agents[0] / "agent.sock")));

  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  expect_removed(agents, resumed);
  auto problems = after_run_problems(m_layout, m_secrets, resumed, true);
  std::erase(problems, "the agent's folder is left: " + m_live[2].string());
  EXPECT_THAT(problems, ::testing::IsEmpty());
  // The resumed run's own agent went with it: only the live one is left.
  EXPECT_EQ(temporaries("tessaly-ssh-agent-"), std::vector<fs::path>{m_live[2]});
}

}  // namespace
}  // namespace tessaly::e2e

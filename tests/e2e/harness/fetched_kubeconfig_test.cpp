// A node that serves a kubeconfig naming a file or a command of the operator's machine, in the
// simulated data centre (the stand-ins in record mode), each row in its own process: the
// kubeconfig step refuses it (exit 68) before anything of it is used, so the operator's file is
// never read and sent, the command never runs, and nothing is merged or saved. A kubeconfig an
// earlier run saved in the state directory is refused the same way when a run resumes with it.
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/recorded_since.h"
#include "e2e/harness/site.h"

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::string_view k_operator_file_content = "operator-file-token-5c1e";

// "Invalid kubeconfig: ..." as the run's last line shows it for `entry` and `key`.
std::string refusal(std::string_view entry, std::string_view key) {
  return fmt::format(
      "Invalid kubeconfig: {} has `{}`, which a kubeconfig fetched from a node must not hold",
      entry, key);
}

class FetchedKubeconfig : public DatacentreTest {
 protected:
  fs::path operator_file() const { return m_layout.home() / "api-token"; }
  fs::path marker() const { return m_layout.home() / "pwned"; }
  fs::path operator_kubeconfig() const { return m_layout.home() / ".kube" / "config"; }

  // The cluster's kubeconfig as RKE2 writes it, its user's details replaced by `user_lines`.
  static std::string with_user(const std::string& user_lines) {
    std::string text = cluster_kubeconfig("https://127.0.0.1:6443");
    text.resize(text.find("users:\n"));
    return text + "users:\n- name: default\n  user:\n" + user_lines;
  }

  // A user reading the operator's file as its token.
  std::string token_file_user() const {
    return with_user(fmt::format("    tokenFile: {}\n", operator_file().string()));
  }

  // A user whose credentials a command of the node is to print; it leaves a marker.
  std::string exec_user() const {
    return with_user(fmt::format(
        "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: /bin/sh\n"
        "      args: [-c, 'touch {}']\n      interactiveMode: Never\n",
        marker().string()));
  }

  // Three nodes, the API on node 1, the operator's own kubeconfig and a file of theirs; the
  // playbook leaves `rke2_yaml` as RKE2's admin kubeconfig. The configuration's path.
  std::string start_cluster(const std::string& rke2_yaml, const std::string& more_config = "") {
    EXPECT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
    EXPECT_NO_FATAL_FAILURE(start_api_on_first_node());
    seed_operator_kubeconfig();
    testing::write_text(operator_file(), std::string(k_operator_file_content));
    fs::permissions(operator_file(), fs::perms::owner_read | fs::perms::owner_write);
    const std::string config = k8s_installation_config(false) + more_config;
    serve_rke2_yaml(rke2_yaml);
    return write_config(config);
  }

  void serve_rke2_yaml(const std::string& text) {
    nlohmann::json scenario = m_playbook;
    for (auto& [path, content] : scenario["rules"][0]["write_files"].items()) content = text;
    tool("ansible-playbook").set_scenario(scenario);
  }

  // Nothing of the node's kubeconfig was used: no request reached the API, the command left no
  // marker, the operator's kubeconfig is as it was.
  void expect_nothing_used() {
    ASSERT_NE(m_api, nullptr);
    for (const auto& request : m_api->requests()) {
      for (const auto& [name, value] : request.headers) {
        EXPECT_THAT(value, ::testing::Not(HasSubstr(k_operator_file_content))) << name;
      }
    }
    EXPECT_EQ(m_api->requests().size(), 0u);
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_EQ(testing::read_text(operator_kubeconfig()),
              cluster_kubeconfig("https://127.0.0.9:6443"));
  }
};

struct ServedRow {
  const char* name;
  bool exec;  // else tokenFile
  const char* key;
};

void PrintTo(const ServedRow& row, std::ostream* out) { *out << row.name; }

class NodeKubeconfig : public FetchedKubeconfig, public ::testing::WithParamInterface<ServedRow> {};

TEST_P(NodeKubeconfig, NamingAFileOrACommandIsRefusedBeforeItIsUsedOrMerged) {
  const ServedRow& row = GetParam();
  const std::string config = start_cluster(row.exec ? exec_user() : token_file_user());
  const long long since = monotonic_now();
  const RunOutcome outcome = run({"-c", config});
  ASSERT_EQ(outcome.exit_code, 68) << outcome.log;
  EXPECT_THAT(outcome.log, HasSubstr("Installation failed: kubeconfig setup: " +
                                     refusal("user 'default'", row.key)));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, false), ::testing::IsEmpty());
  expect_nothing_used();
  // The fetch was the last thing the run did: no record of the cluster, nothing saved.
  const auto called = recorded_since(timeline(), since);
  ASSERT_GE(called.size(), 2u);
  EXPECT_EQ(called[called.size() - 2], m_nodes[0]->address() + " fetch");
  EXPECT_EQ(called.back(), "event installer.installation_failed");
  EXPECT_THAT(testing::read_text(m_layout.state() / "meta.yaml"),
              ::testing::Not(HasSubstr("kubernetes_cluster")));
  EXPECT_FALSE(fs::exists(m_layout.state() / "kubeconfig.yaml"));
}

const ServedRow k_served_rows[] = {
    {"token_file", false, "tokenFile"},
    {"exec", true, "exec"},
};

INSTANTIATE_TEST_SUITE_P(Rows, NodeKubeconfig, ::testing::ValuesIn(k_served_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// An earlier run that was not to merge saved the fetched kubeconfig in the state directory and
// failed in the bundle step; the file now holds a command, as one saved unchecked would. The
// resumed run refuses it before any step, and the command never runs.
TEST_F(FetchedKubeconfig, ASavedKubeconfigWithACommandIsRefusedOnResume) {
  const std::string config =
      start_cluster(cluster_kubeconfig("https://127.0.0.1:6443"), bundles_selection());
  // A saved state that says not to merge, as the wizard of an earlier version left it.
  fs::create_directories(m_layout.state());
  fs::permissions(m_layout.state(), fs::perms::owner_all);
  testing::write_text(m_layout.state() / "meta.yaml",
                      "status: in_progress\nmodified_at: 2025-01-01T00:00:00Z\n"
                      "data:\n  merge_with_existing_kubeconfig: false\n");
  fs::permissions(m_layout.state() / "meta.yaml", fs::perms::owner_read | fs::perms::owner_write);
  // helm cannot list its repositories: the bundle step fails after the kubeconfig step.
  const auto scenario_path = tool("helm").program().string() + ".scenario.json";
  const auto helm = nlohmann::json::parse(testing::read_text(scenario_path));
  nlohmann::json failing = helm;
  failing["rules"].push_back({{"args", {"*", "*", "repo", "list"}}, {"stdout", "not json\n"}});
  tool("helm").set_scenario(failing);

  const RunOutcome first = run({"-c", config});
  ASSERT_EQ(first.exit_code, 70) << first.log;
  const fs::path saved = m_layout.state() / "kubeconfig.yaml";
  ASSERT_TRUE(fs::exists(saved)) << first.log;
  EXPECT_EQ(testing::read_text(operator_kubeconfig()),
            cluster_kubeconfig("https://127.0.0.9:6443"));

  tool("helm").set_scenario(helm);
  testing::write_text(saved, with_user(fmt::format("    exec:\n      command: /bin/sh\n"
                                                   "      args: [-c, 'touch {}']\n",
                                                   marker().string())));
  const std::size_t api_requests = m_api->requests().size();
  const long long since = monotonic_now();
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 68) << resumed.log;
  EXPECT_THAT(resumed.log,
              HasSubstr("Installation could not start: kubeconfig setup: " +
                        refusal(fmt::format("user 'default' of '{}'", saved.string()), "exec")));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, false), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_EQ(m_api->requests().size(), api_requests);
  EXPECT_THAT(recorded_since(timeline(), since),
              ::testing::ElementsAre("event installer.installation_canceled"));
}

}  // namespace
}  // namespace tessaly::e2e

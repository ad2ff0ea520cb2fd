// Validate node connectivity for twelve nodes reached through one address on twelve ports, as
// behind a NAT or a bastion: one real sshd serves them all, with its MaxStartups, which drops
// connections past 10 unauthenticated at once. Each login is held in authentication for a moment
// (an AuthorizedKeysCommand that sleeps before it hands out the key), so that logins started
// together are unauthenticated together, and notes its start and end, from which the rows read
// how many logins overlapped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"
#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"
#include "commons/ssh/ssh_manager.h"
#include "commons/ssh/test_keys.h"
#include "testing/sshd_fixture.h"
#include "testing/temp_tree.h"

namespace tessaly {
namespace {

constexpr std::size_t k_nodes = 12;

class NodesOnOneHost : public ::testing::TestWithParam<testing::MaxStartupsRow> {
 protected:
  testing::TempTree m_files{"one-host"};
};

TEST_P(NodesOnOneHost, AllPassWithAtMostEightLoginsAtOnce) {
  std::vector<testing::ExtraPort> ports;
  for (std::size_t i = 1; i < k_nodes; ++i) ports.push_back({testing::free_loopback_port(), {}});
  const auto keys = m_files.path() / "authorized_keys";
  const auto marks = m_files.path() / "marks";
  testing::write_text(keys, ssh::test_keys::key_text("ed25519.pub") + "\n");
  testing::Sshd::Options options;
  options.extra_config = testing::one_address_config(GetParam(), ports, keys, marks);
  std::string error;
  const auto sshd = testing::Sshd::start(options, error);
  if (sshd == nullptr) GTEST_SKIP() << error;

  config::Config config;
  config.settings.ssh = ssh::test_keys::identity(sshd->user(), "ed25519");
  config::Infrastructure::K8sInstallation k8s;
  k8s.kuberenetes_cluster.control_plane_nodes.push_back(
      {"127.0.0.1", sshd->port(), std::nullopt, std::nullopt});
  for (const auto& port : ports) {
    k8s.kuberenetes_cluster.worker_nodes.push_back(
        {"127.0.0.1", port.port, std::nullopt, std::nullopt});
  }
  config.infrastructure = config::Infrastructure{k8s};
  const testing::TempTree state("one-host-state");
  InstallContext ctx(std::move(config), state.path());
  ASSERT_TRUE(ClusterCredentialsExecutor().execute(ctx, {}));

  const Result<void> validated = ValidateNodesExecutor().execute(ctx, {});
  EXPECT_TRUE(validated) << validated.error().chain() << "\n" << sshd->log();
  EXPECT_THAT(sshd->log(), ::testing::Not(::testing::HasSubstr("MaxStartups")));
  EXPECT_LE(testing::most_logins_at_once(marks), 8u);
}

INSTANTIATE_TEST_SUITE_P(Rows, NodesOnOneHost, ::testing::ValuesIn(testing::k_max_startups_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly

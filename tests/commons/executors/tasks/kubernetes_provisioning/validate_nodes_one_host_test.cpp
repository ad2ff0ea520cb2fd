// Validate node connectivity for twelve nodes reached through one address on twelve ports, as
// behind a NAT or a bastion: one real sshd serves them all, with its MaxStartups, which drops
// connections past 10 unauthenticated at once. Each login is held in authentication for a moment
// (an AuthorizedKeysCommand that sleeps before it hands out the key), so that logins started
// together are unauthenticated together, and notes its start and end, from which the rows read
// how many logins overlapped.

#include <pwd.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

struct OneHostRow {
  const char* name;
  // sshd's MaxStartups: its default "10:30:100" drops a connection past 10 unauthenticated
  // with a probability of 30% (rising to 100% at 100); "10" drops every one, so that a run
  // without a bound per host fails every time, not every other time.
  const char* max_startups;
};

// The user sshd runs the keys command as: the one it runs as.
std::string current_user() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr ? entry->pw_name : "root";
}

void PrintTo(const OneHostRow& row, std::ostream* out) { *out << row.name; }

class NodesOnOneHost : public ::testing::TestWithParam<OneHostRow> {
 protected:
  // The most logins that were in authentication at once, from the marks of the keys command.
  std::size_t most_at_once() const {
    const std::string marks = testing::read_text(m_files.path() / "marks");
    std::size_t now = 0;
    std::size_t most = 0;
    for (const char mark : marks) {
      if (mark == '+') most = std::max(most, ++now);
      if (mark == '-') --now;
    }
    return most;
  }

  testing::TempTree m_files{"one-host"};
};

TEST_P(NodesOnOneHost, AllPassWithAtMostEightLoginsAtOnce) {
  std::vector<testing::ExtraPort> ports;
  for (std::size_t i = 1; i < k_nodes; ++i) ports.push_back({testing::free_loopback_port(), {}});
  const auto keys = m_files.path() / "authorized_keys";
  const auto marks = m_files.path() / "marks";
  testing::write_text(keys, ssh::test_keys::key_text("ed25519.pub") + "\n");
  testing::Sshd::Options options;
  options.extra_config.push_back(std::string("MaxStartups ") + GetParam().max_startups);
  for (auto& line : testing::extra_ports_config(ports)) options.extra_config.push_back(line);
  options.extra_config.insert(
      options.extra_config.end(),
      {"Match all", "  AuthorizedKeysFile none",
       "  AuthorizedKeysCommand /bin/sh -c \"echo + >> " + marks.string() +
           "; sleep 1; echo - >> " + marks.string() + "; cat " + keys.string() + "\"",
       "  AuthorizedKeysCommandUser " + current_user()});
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
  EXPECT_LE(most_at_once(), 8u);
}

const OneHostRow k_rows[] = {
    {"default_max_startups", "10:30:100"},
    {"every_login_past_10_dropped", "10"},
};

INSTANTIATE_TEST_SUITE_P(Rows, NodesOnOneHost, ::testing::ValuesIn(k_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly

// The HTTP-01 probe for twelve nodes reached through one address on twelve ports, as behind a
// NAT or a bastion: one real sshd serves them all, with its MaxStartups, which drops connections
// past 10 unauthenticated at once. Each login is held in authentication for a second (see
// one_address_config), so that logins started together are unauthenticated together. In place of
// the node's listener, every session notes the command it was asked to run (the listener's, with
// the token) and then stays open until the probe drops it. The domain's server answers with
// these notes only once all twelve listeners run: the domain may lead to any one of the nodes.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/preflight/probe.h"
#include "commons/ssh/test_keys.h"
#include "testing/log_capture.h"
#include "testing/loopback_server.h"
#include "testing/sshd_fixture.h"
#include "testing/temp_tree.h"

namespace tessaly::config::http01 {
namespace {

using namespace std::chrono_literals;
namespace testing = tessaly::testing;

constexpr std::size_t k_nodes = 12;

class ProbeOnOneAddress : public ::testing::TestWithParam<testing::MaxStartupsRow> {
 protected:
  testing::TempTree m_files{"http01-one-address"};
};

TEST_P(ProbeOnOneAddress, EveryListenerRunsWithAtMostEightLoginsAtOnce) {
  const auto keys = m_files.path() / "authorized_keys";
  const auto marks = m_files.path() / "marks";
  const auto listening = m_files.path() / "listening";
  testing::write_text(keys, ssh::test_keys::key_text("ed25519.pub") + "\n");
  const std::string listener =
      "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> " + listening.string() + "; exec cat";
  std::vector<testing::ExtraPort> ports;
  for (std::size_t i = 0; i < k_nodes; ++i) {
    ports.push_back({testing::free_loopback_port(), listener});
  }
  testing::Sshd::Options options;
  options.extra_config = testing::one_address_config(GetParam(), ports, keys, marks);
  std::string error;
  const auto sshd = testing::Sshd::start(options, error);
  if (sshd == nullptr) GTEST_SKIP() << error;

  tessaly::test::LoopbackServer domain;
  domain.routes().Get("/", [&](const httplib::Request&, httplib::Response& reply) {
    const std::string notes = testing::read_text(listening);
    const auto running = static_cast<std::size_t>(std::count(notes.begin(), notes.end(), '\n'));
    reply.set_content(running == k_nodes ? notes : fmt::format("{} listeners run", running),
                      "text/plain");
  });
  domain.start();

  ProbeSettings settings;
  settings.http_port = domain.port();
  settings.first_pause = 0ms;
  settings.attempts = 60;  // polled for half a minute at least
  settings.retry_pause = 500ms;
  // Longer than the polling: a listener that kept its address's place for the whole session
  // would keep the last four nodes out until the polling ends.
  settings.listener_lifetime_seconds = 300;
  // The nodes' "localhost" is not the domain's "127.0.0.1" as text: the name check does not pass.
  std::vector<KubernetesProvisioningNodeConfig> nodes;
  for (const auto& port : ports) {
    nodes.push_back({"localhost", port.port, std::nullopt, std::nullopt});
  }
  std::vector<const KubernetesProvisioningNodeConfig*> node_list;
  for (const auto& node : nodes) node_list.push_back(&node);

  tessaly::test::LogCapture log;
  const Result<void> probed = run_http01_probe_blocking(
      "127.0.0.1", node_list, ssh::test_keys::identity(sshd->user(), "ed25519"),
      m_files.path() / "known_hosts", settings);
  EXPECT_TRUE(probed) << ::testing::PrintToString(log.lines()) << "\n" << sshd->log();
  EXPECT_THAT(sshd->log(), ::testing::Not(::testing::HasSubstr("MaxStartups")));
  EXPECT_LE(testing::most_logins_at_once(marks), 8u);
}

INSTANTIATE_TEST_SUITE_P(Rows, ProbeOnOneAddress, ::testing::ValuesIn(testing::k_max_startups_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::config::http01

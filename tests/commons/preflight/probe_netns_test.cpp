// The HTTP-01 probe end to end, as root, inside a network namespace of this process alone: a
// real sshd, the node's `sudo nc` listener on port 80 and the probe's GET, all on that
// namespace's loopback, so nothing on the machine's own port 80 is touched.
//
// main() enters the namespace before any thread exists (a namespace belongs to a thread, and
// threads started later inherit it). Without root, or where namespaces are refused, the tests
// skip.

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/preflight/probe.h"
#include "commons/ssh/test_keys.h"
#include "support/runtime.h"
#include "testing/log_capture.h"
#include "testing/private_network.h"
#include "testing/sshd_fixture.h"

namespace {

std::string g_skip_reason;

void enter_private_network() {
  g_skip_reason = tessaly::testing::enter_private_network();
  if (!g_skip_reason.empty()) return;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }
}

}  // namespace

namespace tessaly::config::http01 {
namespace {

using namespace std::chrono_literals;
using tessaly::test::LogCapture;

bool executable(const char* path) { return ::access(path, X_OK) == 0; }

class Http01ProbeNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    if (!tessaly::testing::sshd_available()) GTEST_SKIP() << "no /usr/sbin/sshd";
    for (const char* tool : {"/usr/bin/sudo", "/usr/bin/timeout", "/bin/nc"}) {
      if (!executable(tool)) GTEST_SKIP() << "missing " << tool;
    }
    tessaly::testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    std::string error;
    m_sshd = tessaly::testing::Sshd::start(options, error);
    ASSERT_TRUE(m_sshd) << error;
  }

  // The production probe, with a 3-second listener lifetime.
  std::optional<std::string> probe(const std::string& key, ProbeSettings settings = {}) {
    settings.listener_lifetime_seconds = 3;
    const SshConfig ssh = ssh::test_keys::identity(m_sshd->user(), key);
    // "localhost": ::1 is tried first, where nothing listens, then 127.0.0.1.
    const KubernetesProvisioningNodeConfig node{"localhost", m_sshd->port(), "not-used",
                                                std::nullopt};
    const KubernetesProvisioningNodeConfig* nodes[] = {&node};
    auto result =
        run_http01_probe_blocking("127.0.0.1", nodes, ssh, m_tree.path() / "known_hosts", settings);
    if (result) return std::nullopt;
    return result.error().chain();
  }

  tessaly::testing::TempTree m_tree{"http01-netns"};
  std::unique_ptr<tessaly::testing::Sshd> m_sshd;
};

TEST_F(Http01ProbeNetns, NodeListenerServesTheTokenAndThePollFindsIt) {
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe("ed25519"), std::nullopt)
      << ::testing::PrintToString(log.lines()) << m_sshd->log();
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Success comes before the listener's lifetime ends: its cancellation does not wait for it.
  EXPECT_LT(elapsed, 3s);
  EXPECT_EQ(log.count("INFO HTTP-01 validation: HTTP reachability check passed."), 1U);
  EXPECT_EQ(log.count("ERROR nc listener"), 0U);
  // The node's host key was trusted on first use, under the name the probe connected to.
  const auto found =
      tessaly::testing::run({"ssh-keygen", "-F", fmt::format("[localhost]:{}", m_sshd->port()),
                             "-f", (m_tree.path() / "known_hosts").string()});
  EXPECT_EQ(found.exit_code, 0) << found.out << found.err;
}

TEST_F(Http01ProbeNetns, OneWorkerRuntimeRunsThePollingBesideTheListener) {
  // The polling needs the listener serving, the listener waits for the polling to end, and its
  // login looks the node's name up on the runtime too: a pool that did not grow past its one
  // worker would fail the probe.
  auto runtime = Runtime::create(1);
  ASSERT_TRUE(runtime) << runtime.error().chain();
  Runtime::set_global(runtime->get());
  LogCapture log;
  EXPECT_EQ(probe("ed25519"), std::nullopt) << ::testing::PrintToString(log.lines());
  Runtime::set_global(nullptr);
}

TEST_F(Http01ProbeNetns, KeyTheNodeRefusesFailsTheProbe) {
  ProbeSettings settings;
  settings.attempts = 2;
  settings.retry_pause = 100ms;
  LogCapture log;
  EXPECT_EQ(probe("stranger", settings), k_reachability_failure);
  // Nothing serves this run's token: connections are refused, or a listener left by an earlier
  // test in this process still serves its own token until its lifetime ends.
  EXPECT_EQ(log.count("WARN HTTP-01 validation: GET http://127.0.0.1:80/ failed on attempt ") +
                log.count("WARN HTTP-01 validation: token mismatch on attempt "),
            2U);
  EXPECT_EQ(log.count("ERROR nc listener"), 0U);
}

}  // namespace
}  // namespace tessaly::config::http01

int main(int argc, char** argv) {
  enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

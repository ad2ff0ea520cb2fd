// ValidateVmsExecutor as in production, port 22 included, against three real sshd at
// 127.0.0.2, .3 and .4: as root, inside a network namespace of this process alone, so the
// machine's own port 22 is never touched. Without root, or where namespaces are refused, the
// tests skip.

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/vm_provisioning/executors/validate_vms.h"
#include "commons/ssh/ssh_manager.h"
#include "commons/ssh/test_keys.h"
#include "testing/log_capture.h"
#include "testing/private_network.h"
#include "testing/sshd_fixture.h"

namespace {

// main sets this from enter_private_network before any test runs. SetUp skips every test while it
// is non-empty.
std::string g_skip_reason = "not run";

}  // namespace

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessaly::test::LogCapture;

class ValidateVmsNetns : public ::testing::Test {
 protected:
  // All three servers listen on port 22, each at its own loopback address. The assertion after
  // each start ends setup at the first server that failed to come up.
  void SetUp() override {
    if (!g_skip_reason.empty()) GTEST_SKIP() << g_skip_reason;
    if (!tessaly::testing::sshd_available()) GTEST_SKIP() << "no /usr/sbin/sshd";
    for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
      m_nodes.push_back(start_node(address));
      ASSERT_TRUE(m_nodes.back());
    }
  }

  // Each server accepts only the ed25519 test key. A failed start is reported with its error text,
  // but the null pointer is still returned so that the caller's assertion decides.
  static std::unique_ptr<tessaly::testing::Sshd> start_node(const std::string& address) {
    tessaly::testing::Sshd::Options options;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    options.address = address;
    options.port = 22;
    std::string error;
    auto sshd = tessaly::testing::Sshd::start(options, error);
    EXPECT_TRUE(sshd) << address << ": " << error;
    return sshd;
  }

  // State directory shared by the test's runs; the executor's known_hosts file lives in it and
  // persists across all three runs.
  tessaly::testing::TempTree m_state{"validate-vms-netns"};
  std::vector<std::unique_ptr<tessaly::testing::Sshd>> m_nodes;
};

// Three runs share one state directory. The first records each host key, and the second must leave
// the file untouched. The third comes after .3 returns with a different key; it must fail only
// that machine and must not rewrite the file.
TEST_F(ValidateVmsNetns, HostKeysAreTrustedOnFirstUseAndAChangedOneFailsItsMachine) {
  config::Config config;
  config.settings.ssh = ssh::test_keys::identity(m_nodes[0]->user(), "ed25519");
  InstallContext ctx(std::move(config), m_state.path());
  ctx.state.vms = std::vector<ProvisionedVM>{{"k8s-master-0", "127.0.0.2", VMRole::Master},
                                             {"k8s-worker-0", "127.0.0.3", VMRole::Worker},
                                             {"k8s-worker-1", "127.0.0.4", VMRole::Worker}};
  // Production settings but for the pauses, so that a failing machine takes milliseconds.
  ValidateVmsSettings settings;
  settings.first_pause = 5ms;
  settings.max_pause = 60ms;
  const fs::path known_hosts = m_state.path() / "known_hosts";

  ASSERT_TRUE(ValidateVmsExecutor(settings).execute(ctx, {}));
  const std::string recorded = tessaly::testing::read_text(known_hosts);
  std::vector<std::string> hosts;
  // Takes the first field of each line, up to its first space. For port 22 the host is written
  // bare, with no brackets or port.
  for (std::size_t at = 0; at < recorded.size(); at = recorded.find('\n', at) + 1) {
    hosts.push_back(recorded.substr(at, recorded.find(' ', at) - at));
  }
  EXPECT_EQ(hosts, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
  struct stat info {};
  ASSERT_EQ(::stat(known_hosts.c_str(), &info), 0);
  // Only the permission bits are compared: the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_TRUE(ValidateVmsExecutor(settings).execute(ctx, {}));
  // Keys already recorded are not appended a second time.
  EXPECT_EQ(tessaly::testing::read_text(known_hosts), recorded);

  // .3 is rebuilt with a new host key.
  m_nodes[1].reset();
  m_nodes[1] = start_node("127.0.0.3");
  ASSERT_TRUE(m_nodes[1]);
  LogCapture log;
  const auto result = ValidateVmsExecutor(settings).execute(ctx, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().chain(),
            "SSH validation failed for 1 VM(s). Check the logs above for details.");
  // attempts is left at its default here, and the rejected key costs all ten of them.
  EXPECT_EQ(log.count("WARN   ✗ SSH error (attempt "), 10u);
  EXPECT_EQ(log.count("WARN   ✗ SSH error (attempt 10/10): host key rejected for " +
                      m_nodes[1]->user() + "@127.0.0.3:22: "),
            1u);
  // The failure summary lists exactly one machine, the rebuilt worker.
  EXPECT_EQ(log.count("ERROR   - "), 1u);
  EXPECT_EQ(log.count("ERROR   - k8s-worker-0: "), 1u);
  EXPECT_EQ(log.count("INFO ✓ k8s-master-0 is accessible via SSH"), 1u);
  EXPECT_EQ(log.count("INFO ✓ k8s-worker-1 is accessible via SSH"), 1u);
  EXPECT_EQ(tessaly::testing::read_text(known_hosts), recorded);
}

}  // namespace
}  // namespace tessaly

// The namespace is entered before InitGoogleTest so that every test runs inside it. The returned
// text is empty when this succeeds and otherwise becomes the skip reason.
int main(int argc, char** argv) {
  g_skip_reason = tessaly::testing::enter_private_network();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

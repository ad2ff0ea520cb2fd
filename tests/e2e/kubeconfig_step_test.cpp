// The kubeconfig step of the built binary, after a k8s stage whose playbook is a stand-in: the
// control-plane node is a real sshd on a random 127.x.y.z that serves the RKE2 admin kubeconfig,
// and the API stand-in listens on port 6443 of the same address, where the rewritten kubeconfig
// points. The operator's kubeconfig is the one under the run's private HOME.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "support/text.h"
#include "test_keys.h"
#include "testing/cluster_node.h"
#include "testing/kubectl.h"
#include "testing/sshd_fixture.h"
#include "testing/stand_in.h"

namespace tessaly {
namespace {

using testing::FakeKubeApi;
using ::testing::HasSubstr;
using ::testing::Not;

class KubeconfigStepE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    m_api = testing::start_api_on_port_6443(m_address);
    if (m_api == nullptr) GTEST_SKIP() << "no loopback address could take port 6443";
    m_node.serve(testing::admin_kubeconfig());
    testing::Sshd::Options options;
    options.address = m_address;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    options.extra_config.push_back(m_node.force_command_line());
    std::string error;
    m_sshd = testing::Sshd::start(options, error);
    if (m_sshd == nullptr) GTEST_SKIP() << error;
  }

  std::string config() const {
    return k8s_installation_config(
        m_sshd->user(), ssh::test_keys::key_path("ed25519"), "[vm, k8s, kubeconfig]",
        fmt::format("    control_plane_nodes:\n      - hostname: {}\n        ssh_port: {}\n"
                    "    worker_nodes: []\n",
                    m_address, m_sshd->port()));
  }

  std::string m_address;
  std::unique_ptr<FakeKubeApi> m_api;
  testing::ClusterNode m_node;
  std::unique_ptr<testing::Sshd> m_sshd;
};

TEST_F(KubeconfigStepE2eTest, FetchesMergesAndChecksTheClusterAccess) {
  struct Case {
    const char* name;
    FakeKubeApi::Review secrets_update;
    int installer_exit;
    std::string closing;  // in the installer's last lines
  };
  const std::vector<Case> cases = {
      {"granted", FakeKubeApi::Review::Allowed, 0,
       "✓ Kubernetes credentials validated successfully"},
      {"denied", FakeKubeApi::Review::Denied, 68,
       "Installation failed: kubeconfig setup: Insufficient permissions: Some required resource "
       "permissions are missing"},
  };
  const auto bin = m_dir->path() / "bin";
  testing::StandIn::install(bin, "ansible")
      .set_scenario(
          {{"rules", {{{"args", {"--version"}}, {"stdout", "ansible [core 2.16.3]\n"}}}}});
  testing::StandIn::install(bin, "ansible-playbook")
      .set_scenario({{"rules", {{{"args", nlohmann::json::array()}, {"exit", 0}}}}});
  testing::StandIn::install(bin, "kubectl")
      .set_scenario({{"rules",
                      {{{"args", {"version", "--client"}},
                        {"stdout", "Client Version: v1.32.0\nKustomize Version: v5.5.0\n"}}}}});
  write(m_cwd / "kubeconfig.yaml", config());
  // "tessaly-installer-cli <version>" as the version option prints it.
  std::string user_agent = run(k_installer, {"--version"}).stdout_text;
  std::replace(user_agent.begin(), user_agent.end(), ' ', '/');
  if (user_agent.ends_with('\n')) user_agent.pop_back();
  const auto operator_kubeconfig = m_home / ".kube" / "config";

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(state());
    std::filesystem::remove_all(m_home / ".kube");
    m_api->set_review("", "secrets", "update", c.secrets_update);
    const auto outcome = run(
        k_installer, {"--ignore-update", "--state-path", state().native(), "-c", "kubeconfig.yaml"},
        {{"PATH", bin.native() + ":/usr/bin:/bin"},
         {"INSTALLER_HARBOR_PASSWORD", "e2e-kubeconfig-password"},
         {"INSTALLER_RKE2_TOKEN", "e2e-kubeconfig-token"},
         {"KUBECONFIG_PATH", ""},
         {"HTTPS_PROXY", ""},
         {"https_proxy", ""}});
    const std::string output = outcome.stdout_text + outcome.stderr_text;
    EXPECT_EQ(outcome.exit_code, c.installer_exit) << output;
    EXPECT_THAT(output, HasSubstr(c.closing));
    EXPECT_THAT(output, HasSubstr("Successfully connected to " + m_sshd->user() + "@" + m_address));
    EXPECT_EQ(m_node.commands().back(), "sudo cat /etc/rancher/rke2/rke2.yaml");
    EXPECT_THAT(
        output,
        Not(HasSubstr(base64_encode(testing::read_pem(testing::TestPki::get().client.key)))));

    // The API saw the fetched client certificate and our user agent.
    const auto requests = m_api->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().client_name, testing::TestPki::k_client_name);
    EXPECT_EQ(requests.back().headers.find("User-Agent")->second, user_agent);

    // The operator's kubeconfig holds the cluster whatever the check said: private, and read by
    // kubectl; the run state records the cluster only when the check passed.
    struct stat st {};
    ASSERT_EQ(::stat(operator_kubeconfig.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    ASSERT_EQ(::stat(operator_kubeconfig.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700U);
    if (c.installer_exit == 0) {
      EXPECT_FALSE(std::filesystem::exists(state() / "meta.yaml"));
    } else {
      EXPECT_THAT(slurp(state() / "meta.yaml"), HasSubstr("status: failed"));
      EXPECT_THAT(slurp(state() / "meta.yaml"), Not(HasSubstr("kubernetes_cluster")));
    }
    if (!testing::kubectl_available()) continue;
    EXPECT_EQ(testing::run_kubectl(operator_kubeconfig, {"config", "current-context"}).stdout_text,
              "default\n");
    const auto reached = testing::run_kubectl(operator_kubeconfig, {"get", "--raw", "/version"});
    EXPECT_THAT(reached.stdout_text, HasSubstr(R"("minor":"31")")) << reached.stderr_text;
  }
}

}  // namespace
}  // namespace tessaly

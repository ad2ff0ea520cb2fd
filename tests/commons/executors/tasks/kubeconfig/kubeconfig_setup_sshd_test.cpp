// The whole kubeconfig step against a node played by a real sshd and the API stand-in on one
// random loopback address: the kubeconfig it fetches, where it keeps it, the record it leaves in
// the run state, and what a refused access check leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"
#include "commons/ssh/test_keys.h"
#include "testing/cluster_node.h"
#include "testing/kubectl.h"
#include "testing/sshd_fixture.h"
#include "testing/temp_tree.h"

namespace tessaly::kubeconfig {
namespace {

namespace fs = std::filesystem;
using config::KubernetesAuthMethod;
using testing::FakeKubeApi;

class KubeconfigStepOnANode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_api = testing::start_api_on_port_6443(s_address);
    // With no API there is no address, so nothing else is started.
    if (s_api == nullptr) return;
    s_node = std::make_unique<testing::ClusterNode>();
    s_node->serve(testing::admin_kubeconfig());
    testing::Sshd::Options options;
    options.address = s_address;
    options.authorized_keys.push_back(ssh::test_keys::key_text("ed25519.pub"));
    options.extra_config.push_back(s_node->force_command_line());
    // On failure the reason goes to s_error, which SetUp reports as the skip message.
    s_sshd = testing::Sshd::start(options, s_error);
  }
  static void TearDownTestSuite() {
    // Shut down in the reverse order of startup.
    s_sshd.reset();
    s_node.reset();
    s_api.reset();
  }

  void SetUp() override {
    if (s_api == nullptr) GTEST_SKIP() << "no loopback address could take port 6443";
    if (s_sshd == nullptr) GTEST_SKIP() << s_error;
  }

  // A k8s_installation context whose one control-plane node is the test's sshd, logged in to
  // with the test key; the merge flag and VM prefix as a restored state would carry them.
  InstallContext context(std::optional<bool> merge, std::optional<std::string> prefix) const {
    config::Config config;
    config.settings.ssh = ssh::test_keys::identity(s_sshd->user(), "ed25519");
    config::Infrastructure::K8sInstallation nodes;
    // The node's hostname is the loopback address the API serves on, so the fetched kubeconfig's
    // loopback server is rewritten to a reachable URL.
    nodes.kuberenetes_cluster.control_plane_nodes.emplace_back().hostname = s_address;
    config.infrastructure = config::Infrastructure{nodes};
    // Not consulted while there is an infrastructure section.
    config.settings.kube_config = config::KubernetesCluster{
        "configured", "", {KubernetesAuthMethod::ServiceAccountToken{"https://0.0.0.0:1", {}, {}}}};
    fs::create_directories(state_dir());  // the run's store makes it
    InstallContext ctx(std::move(config), state_dir());
    NodeCredentials master;
    master.hostname = s_address;
    master.ssh_port = s_sshd->port();
    master.ssh_user = "ubuntu";
    ctx.state.credentials.emplace().control_plane_nodes.push_back(master);
    ctx.state.merge_with_existing_kubeconfig = merge;
    // A prefix is set only when given, so the optional vm_config stays empty otherwise.
    if (prefix) ctx.state.vm_config.emplace().vm_name_prefix = *prefix;
    return ctx;
  }

  KubeconfigSetupSettings settings() const {
    KubeconfigSetupSettings settings;
    // The test then checks this user agent in the requests the API receives.
    settings.client.client.user_agent = "tessaly-installer-cli/test";
    // An empty proxy environment keeps requests to the loopback API direct.
    settings.client.proxy_environment = {};
    // Home lives inside the temporary tree, so a merge never touches the real user's kubeconfig.
    settings.locations =
        KubeconfigLocations{.kubeconfig_path_env = {}, .home = m_tree.path() / "home"};
    return settings;
  }

  fs::path state_dir() const { return m_tree.path() / "state"; }

  static inline std::string s_address;
  static inline std::string s_error;
  static inline std::unique_ptr<FakeKubeApi> s_api;
  static inline std::unique_ptr<testing::ClusterNode> s_node;
  static inline std::unique_ptr<testing::Sshd> s_sshd;
  testing::TempTree m_tree{"kubeconfig-step-node"};
};

TEST_F(KubeconfigStepOnANode, LeavesTheCheckedRecordAndItsKubeconfig) {
  struct Case {
    const char* name;
    std::optional<bool> merge;
    std::optional<std::string> prefix;
    std::string context;
    fs::path written;
  };
  // Case 1 leaves the merge flag unset and writes into the fresh home under the context "default".
  // Case 2 sets merge to false and keeps the file in the state directory, naming the context after
  // the "k8s" prefix.
  const std::vector<Case> cases{
      {"merged into a fresh home", std::nullopt, std::nullopt, "default",
       m_tree.path() / "home" / ".kube" / "config"},
      {"kept in the state directory", false, "k8s", "k8s", state_dir() / "kubeconfig.yaml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<config::KubernetesCluster> stored;
    {
      // The context is destroyed at the end of this block, so the checks below show the record and
      // its file outlive the run's context.
      auto ctx = context(c.merge, c.prefix);
      const auto result = run_kubeconfig_setup(ctx, settings(), {});
      ASSERT_TRUE(result.has_value()) << result.error().chain();
      stored = ctx.state.kubernetes_cluster;
    }
    // The final command the node saw was reading the RKE2 admin kubeconfig.
    EXPECT_EQ(s_node->commands().back(), "sudo cat /etc/rancher/rke2/rke2.yaml");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, c.context);
    EXPECT_EQ(stored->server_url, "https://" + s_address + ":6443");
    EXPECT_EQ(stored->auth_method,
              (config::KubernetesAuthMethod{
                  KubernetesAuthMethod::KubeconfigFile{c.written, c.context, nullptr}}));
    struct stat st {};
    ASSERT_EQ(::stat(c.written.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600U);
    // The client certificate name and user agent of the last API request show that the access
    // check used the fetched credentials and the configured client.
    const auto last = s_api->requests().back();
    EXPECT_EQ(last.client_name, testing::TestPki::k_client_name);
    EXPECT_EQ(last.headers.find("User-Agent")->second, "tessaly-installer-cli/test");

    // A later run (resume) reaches the cluster through the record alone.
    EXPECT_TRUE(check_cluster_access(*stored, settings().client).has_value());
    if (testing::kubectl_available()) {
      const auto outcome =
          testing::run_kubectl(c.written, {"--context", c.context, "get", "--raw", "/version"});
      EXPECT_TRUE(outcome.success()) << outcome.stderr_text;
    }
  }
}

TEST_F(KubeconfigStepOnANode, ARefusedAccessCheckLeavesNoRecordAndNoStateKubeconfig) {
  // The denial is lifted again right after the run, before any assertion can abort the test, so
  // the shared API is not left refusing the next test.
  s_api->set_review("", "secrets", "update", FakeKubeApi::Review::Denied);
  auto ctx = context(false, std::nullopt);
  const auto result = run_kubeconfig_setup(ctx, settings(), {});
  s_api->set_review("", "secrets", "update", FakeKubeApi::Review::Allowed);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(),
            "Insufficient permissions: Some required resource permissions are missing");
  EXPECT_FALSE(ctx.state.kubernetes_cluster.has_value());
  EXPECT_FALSE(fs::exists(state_dir() / "kubeconfig.yaml"));
}

}  // namespace
}  // namespace tessaly::kubeconfig

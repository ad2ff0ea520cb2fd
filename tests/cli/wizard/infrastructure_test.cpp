// The Infrastructure section driven through a pseudo-terminal: the three modes, the node menu,
// the cloud prompts with their offered values, and the log lines of each.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "cli/wizard/infrastructure.h"
#include "cli/wizard/section_driver.h"
#include "commons/config/test_support.h"
#include "commons/config/yaml/config_yaml.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

using config::Config;
using config::Infrastructure;
using config::KubernetesAuthMethod;
using config::KubernetesCluster;
using config::KubernetesProvisioningNodeConfig;
using namespace test;  // the section driver and its keys

// "{target suffix}: {message}" of each line logged while it lives.
class InfrastructureLog {
 public:
  // Installs an info-level sink that keeps only lines whose target has the wizard prefix. It cuts
  // each line to start just after the prefix, turns the "] " ending the target into ": " and drops
  // a trailing newline. For example, a config target's line becomes "config: Configure
  // infrastructure: Select infrastructure mode", and lines lacking either marker are ignored.
  InfrastructureLog() {
    log::set_filter("info");
    log::set_sink([this](std::string_view line) {
      constexpr std::string_view k_prefix = "tessaly_installer_cli::wizard::";
      const auto target = line.find(k_prefix);
      const auto end = line.find("] ");
      if (target == std::string_view::npos || end == std::string_view::npos) return;
      std::string entry(line.substr(target + k_prefix.size()));
      entry.replace(end - target - k_prefix.size(), 2, ": ");
      if (entry.ends_with('\n')) entry.pop_back();
      // The sink and take() share m_lines and may run on different threads, hence the lock.
      const std::lock_guard lock(m_mutex);
      m_lines.push_back(std::move(entry));
    });
  }
  // Resetting logging removes the sink, which captures this, before the object goes away.
  ~InfrastructureLog() { log::reset_for_tests(); }
  // The sink holds this object's address, so a copy would leave it feeding the original.
  InfrastructureLog(const InfrastructureLog&) = delete;
  InfrastructureLog& operator=(const InfrastructureLog&) = delete;

  // Returns the collected lines and empties the list, so each case sees only its own lines.
  std::vector<std::string> take() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_lines, {});
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// The configuration as written to a file, with the secrets the file leaves out.
std::string shown_config(const Result<Config>& result) {
  if (!result) return "error: " + result.error().chain();
  // The serialized form leaves secrets out, so the OpenStack password of a full install is
  // appended, letting a lost or changed password show as a difference. .value() relies on
  // serialization succeeding.
  std::string text = config::serialize_config(*result).value();
  if (const auto* cloud =
          result->infrastructure ? result->infrastructure->full_install() : nullptr) {
    text += fmt::format("openstack password: {}\n",
                        cloud->provider_credentials.openstack.password.reveal());
  }
  return text;
}

// Arguments are the host, SSH port, user and an optional key path.
KubernetesProvisioningNodeConfig node(std::string host, std::uint16_t port, std::string user,
                                      std::optional<std::string> key = std::nullopt) {
  return {std::move(host), port, std::move(user), std::move(key)};
}

Infrastructure nodes(std::vector<KubernetesProvisioningNodeConfig> control_plane,
                     std::vector<KubernetesProvisioningNodeConfig> workers) {
  return {Infrastructure::K8sInstallation{{std::move(control_plane), std::move(workers)}}};
}

// The node menu with its question, the cursor on the first item.
std::string node_menu(int control_plane, int workers, const std::vector<std::string>& more) {
  // Only the first two items are fixed; the caller passes the Remove and Finish items that the
  // node counts should bring.
  std::string text = fmt::format(
      "? Existing cluster nodes (control-plane: {}, workers: {})\n❯ Add control-plane node\n"
      "  Add worker node",
      control_plane, workers);
  for (const auto& item : more) text += "\n  " + item;
  return text;
}

std::string offered(std::string_view question, std::string_view value) {
  // A question with the value that Enter keeps shown in brackets.
  return fmt::format("? {} [{}]", question, value);
}

// The expected log lines, in the "suffix: message" form that InfrastructureLog keeps.
const std::string k_log_infrastructure =
    "config: Configure infrastructure: Select infrastructure mode";
const std::string k_log_nodes = "config: Configure cluster nodes: Existing cluster nodes";
const std::string k_log_vm = "vm_provisioning: Configure VM provisioning: VM provisioning";
const std::string k_log_openstack =
    "vm_provisioning: Configure OpenStack provider: OpenStack provider";

struct InfrastructureCase {
  std::string name;
  Config start;
  std::vector<Step> steps;
  Config expected;
  std::vector<std::string> log;
};

TEST(WizardInfrastructure, ModesNodesAndCloud) {
  // With VIRTUOZZO_PASSWORD set, the site's default OpenStack config takes env-pw as its password;
  // the assert checks this before the cases rely on it.
  const config::testing::ScopedEnv cloud_password("VIRTUOZZO_PASSWORD", "env-pw");
  const config::OpenStackConfig site = site_default_openstack_config().value();
  ASSERT_EQ(site.password.reveal(), "env-pw");

  const KubernetesCluster token_cluster{
      "",
      "https://t:6443",
      {KubernetesAuthMethod::ServiceAccountToken{"https://t:6443", SecretString("old-token")}}};
  Config cloud;
  cloud.settings.kube_config = token_cluster;
  config::OpenStackConfig earlier{"https://id:5000/v3/",
                                  "u",
                                  SecretString("old-pw"),
                                  "d",
                                  "t",
                                  "n",
                                  *Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                  *Uuid::parse("00000000-0000-4000-8000-000000000002")};
  // The earlier cloud run has 5 control-plane nodes, 4 workers, flavors m and w, prefix p and its
  // own OpenStack values, so the cases can check what is offered again.
  cloud.infrastructure =
      Infrastructure{Infrastructure::FullInstall{{5, 4, "m", "w", "p"}, config::Provider{earlier}}};
  Config existing_vms;
  // Two control-plane nodes share the hostname dup, to show which one a removal takes.
  existing_vms.infrastructure =
      nodes({node("dup", 22, "root"), node("dup", 2222, "ops", "/k")}, {node("w", 22, "root")});

  const std::string cloud_mode = "❯ Provision VMs via cloud and install Kubernetes";
  // Returns a changed copy, so each expected config starts from the case's own start.
  const auto with = [](Config config, auto change) {
    change(config);
    return config;
  };

  const std::vector<InfrastructureCase> cases = {
      {"from the cloud to existing VMs: empty lists, Finish once both hold a node",
       cloud,
       {{cloud_mode, std::string(k_ignored) + std::string(k_up) + "\r"},
        {node_menu(0, 0, {}), std::string(k_ignored) + "\r", true},
        {"? Hostname", "cp1\r"},
        {offered("SSH port", "22"), "\r"},
        {offered("SSH user", "root"), "\r"},
        {"? Authentication (optional)", "\r"},
        {node_menu(1, 0, {"Remove control-plane node"}), "j\r", true},
        {"? Hostname", "w1\r"},
        {offered("SSH port", "22"), "2200\r"},
        {offered("SSH user", "root"), "admin\r"},
        {"? Authentication (optional)", "/keys/w1\r"},
        {node_menu(1, 1, {"Remove control-plane node", "Remove worker node", "Finish"}),
         std::string(k_up) + "\r", true}},
       with(cloud,
            [](Config& c) {
              // The cursor starts on the current cloud mode, and k_up moves it to existing VMs.
              // Both node lists start empty, Finish appears only once each list holds a node, and
              // k_up from the first item wraps to it. The cloud's kubeconfig is kept.
              c.infrastructure =
                  nodes({node("cp1", 22, "root")}, {node("w1", 2200, "admin", "/keys/w1")});
            }),
       {k_log_infrastructure, k_log_nodes, "config: Configure node: New control-plane node",
        "config: Configure node: New worker node"}},
      {"existing VMs again: the first of two equal hostnames goes, then the only worker",
       existing_vms,
       {{"❯ Install Kubernetes on existing VMs", "\r"},
        {node_menu(2, 1, {"Remove control-plane node", "Remove worker node", "Finish"}), "jj\r"},
        {"? Remove which?\n❯ dup\n  dup", "j\r", true},
        {node_menu(1, 1, {"Remove control-plane node", "Remove worker node", "Finish"}), "jjj\r"},
        {"? Remove which?\n❯ w", "\r", true},
        {node_menu(1, 0, {"Remove control-plane node"}), "j\r", true},
        {"? Hostname", "w2\r"},
        {offered("SSH port", "22"), "\r"},
        {offered("SSH user", "root"), "\r"},
        {"? Authentication (optional)", "\r"},
        {node_menu(1, 1, {"Remove control-plane node", "Remove worker node", "Finish"}),
         std::string(k_up) + "\r"}},
       with(existing_vms,
            [](Config& c) {
              // The cursor picks the second dup, yet the port-22 node goes and the 2222 one stays,
              // as the choice goes by hostname. Removing w leaves no worker, so Finish disappears
              // until w2 is added.
              c.infrastructure = nodes({node("dup", 2222, "ops", "/k")}, {node("w2", 22, "root")});
            }),
       {k_log_infrastructure, k_log_nodes, "config: Configure node: New worker node"}},
      {"fresh cloud: the defaults offered, a bad UUID asked again",
       Config{},
       {{"❯ Deploy to an existing Kubernetes cluster", std::string(k_up) + "\r"},
        {offered("Number of control-plane nodes", "3"), "\r"},
        {offered("Number of worker nodes", "2"), "0\r"},
        {offered("Master flavor", "va-2-8"), "\r"},
        {offered("Worker flavor", "va-8-16"), "\r"},
        {offered("VM name prefix", "k8s"), "\r"},
        {"? Cloud provider\n❯ OpenStack / Virtuozzo", std::string(k_ignored) + "\r", true},
        {offered("Auth URL", settings::k_default_openstack_auth_url), "\r"},
        {offered("Username", settings::k_default_openstack_username), "\r"},
        {"? Password [hidden; Enter keeps the current value]", "\r"},
        {offered("Domain name", settings::k_default_openstack_domain), "\r"},
        {offered("Tenant/project name", settings::k_default_openstack_username), "\r"},
        {offered("Network name", settings::k_default_openstack_username), "\r"},
        {offered("Network UUID", settings::k_default_openstack_network_uuid), "not-a-uuid\r"},
        {"✗ invalid length: expected 32, 36, 38 or 45 characters, found 10",
         std::string(10, '\x7f') + "\r"},
        {offered("Image UUID", settings::k_default_openstack_image_uuid), "\r"}},
       with(Config{},
            [&](Config& c) {
              // The defaults are used except for 0 workers typed over 2. The bad UUID shows an
              // error, ten DEL keys erase "not-a-uuid", and Enter takes the default. Enter at the
              // password prompt keeps env-pw.
              c.infrastructure = Infrastructure{Infrastructure::FullInstall{
                  {3, 0, "va-2-8", "va-8-16", "k8s"}, config::Provider{site}}};
            }),
       {k_log_infrastructure, k_log_vm, k_log_openstack}},
      {"the cloud again: every earlier value offered, the password kept",
       cloud,
       {{cloud_mode, "\r"},
        {offered("Number of control-plane nodes", "5"), "\r"},
        {offered("Number of worker nodes", "4"), "\r"},
        {offered("Master flavor", "m"), "\r"},
        {offered("Worker flavor", "w"), "\r"},
        {offered("VM name prefix", "p"), "q\r"},
        {"❯ OpenStack / Virtuozzo", "\r"},
        {offered("Auth URL", "https://id:5000/v3/"), "\r"},
        {offered("Username", "u"), "\r"},
        {"? Password [hidden; Enter keeps the current value]", "\r"},
        {offered("Domain name", "d"), "\r"},
        {offered("Tenant/project name", "t"), "\r"},
        {offered("Network name", "n"), "\r"},
        {offered("Network UUID", "00000000-0000-4000-8000-000000000001"), "\r"},
        {offered("Image UUID", "00000000-0000-4000-8000-000000000002"), "\r"}},
       with(cloud,
            [](Config& c) {
              // Every earlier value is offered and kept except the prefix, now q. The password
              // stays old-pw rather than the environment's env-pw.
              auto& full = std::get<Infrastructure::FullInstall>(c.infrastructure->value);
              full.vm_config.vm_name_prefix = "q";
            }),
       {k_log_infrastructure, k_log_vm, k_log_openstack}},
      {"from the cloud to an existing cluster: the kubeconfig replaced",
       cloud,
       {{cloud_mode, "j\r"},
        {"❯ Enter cluster information manually", "\r"},
        {offered("Kubernetes API server URL", "https://t:6443"), "\r"},
        {"❯ Service Account Token", "\r"},
        {"? Service account token", "new-token\r"}},
       with(cloud,
            [](Config& c) {
              // j from the cloud mode wraps to the existing-cluster mode. That drops the
              // infrastructure and replaces the kubeconfig, offering the earlier URL and taking
              // the new token.
              c.infrastructure.reset();
              c.settings.kube_config =
                  KubernetesCluster{"",
                                    "https://t:6443",
                                    {KubernetesAuthMethod::ServiceAccountToken{
                                        "https://t:6443", SecretString("new-token")}}};
            }),
       {k_log_infrastructure,
        "kubeconfig: Configure Kubernetes cluster: Existing cluster kubeconfig"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InfrastructureLog log;
    SectionDriver driver(StepsAtEnd::Marked, 120);
    const auto result = driver.run(
        [&](WizardIo& io) -> Result<Config> {
          Config config = c.start;
          // TRY returns a failed section's error, so it shows as "error: …" in the comparison.
          TRY(configure_infrastructure(io, config));
          return config;
        },
        c.steps);
    EXPECT_EQ(shown_config(result), shown_config(c.expected));
    EXPECT_EQ(log.take(), c.log);
    // No secret may reach the terminal, whether it came from the environment, the earlier config
    // or was typed.
    for (const char* secret : {"env-pw", "old-pw", "new-token"}) {
      EXPECT_EQ(driver.pty().output().find(secret), std::string::npos) << secret;
    }
  }
}

// The wizard asks for new nodes only; an existing node's values are offered all the same.
TEST(WizardInfrastructure, ExistingNodeOffered) {
  SectionDriver driver(StepsAtEnd::Marked);
  // Each value of the given node is offered in brackets, except the key: its prompt shows none,
  // yet Enter still keeps /k, as the result check shows.
  const auto result = driver.run(
      [](WizardIo& io) { return prompt_cluster_node(io, "Node", node("h", 2222, "ops", "/k")); },
      {{"? Hostname [h]", "\r"},
       {"? SSH port [2222]", "\r"},
       {"? SSH user [ops]", "\r"},
       {"? Authentication (optional)", "\r"}});
  ASSERT_TRUE(result) << result.error().chain();
  EXPECT_EQ(*result, node("h", 2222, "ops", "/k"));
}

}  // namespace
}  // namespace tessaly::cli::wizard

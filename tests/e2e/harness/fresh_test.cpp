// Fresh installations in the simulated data centre, each row in its own process: the built
// installer, unchanged, against real sshd nodes, the stand-ins and the peers; it must finish
// with the cluster in the operator's kubeconfig, the calls in their order, and nothing left
// behind that should not be.
#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "e2e/harness/site.h"
#include "support/crypto.h"
#include "testing/kubectl.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

// The parts of `text` between `by`s; none after a final one.
std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(by, at)) != std::string::npos; at = end + 1) {
    parts.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) parts.push_back(text.substr(at));
  return parts;
}

// What the bundle step does for one bundle of the selection: the namespaces it labels, the
// secrets it applies (namespace/name) and the releases it installs, in order.
struct BundleDeployment {
  const char* namespaces;
  const char* secrets;
  const char* releases;
};

// Platform Core, then the three selected bundles, as the embedded catalogue lists them.
const BundleDeployment k_bundle_deployments[] = {
    {"cert-manager external-dns ingress-nginx keycloak kube-system node-feature-discovery "
     "oauth2-proxy reloader sealed-secrets tenant-operator tessaly-audit tessaly-portal "
     "tessaly-system",
     "cert-manager/cluster-issuer-manual-tls tessaly-system/harbor-pull-secret "
     "tessaly-system/platform-core-smtp",
     "ingress-nginx cert-manager cluster-issuers secret-replicator registry-credentials "
     "external-dns metrics-server reloader keycloak keycloak-postgresql oauth2-proxy "
     "platform-core-api platform-core-ui platform-portal notification-service platform-core-db "
     "platform-core-redis platform-core-worker platform-core-scheduler audit-log license-manager "
     "tenant-operator namespace-provisioner network-policies priority-classes storage-classes "
     "node-feature-discovery descheduler coredns-config sealed-secrets platform-docs"},
    {"logging monitoring profiling tessaly-observability tracing", "",
     "kube-prometheus-stack grafana loki promtail tempo alertmanager-config blackbox-exporter "
     "node-problem-detector kube-state-metrics prometheus-adapter thanos opentelemetry-collector "
     "opentelemetry-operator grafana-dashboards pyroscope vector uptime-kuma "
     "kubernetes-event-exporter"},
    {"api-gateway camel-k kafka-connect mosquitto n8n nats temporal tessaly-integration "
     "webhook-relay",
     "",
     "temporal temporal-ui api-gateway api-portal nats camel-k n8n webhook-relay mosquitto "
     "debezium kafka-connect event-router"},
    {"db-backup k8up kube-system object-lock restic tessaly-backup velero", "",
     "velero velero-ui restic-server k8up backup-scheduler snapshot-controller csi-snapshotter "
     "db-backup-operator backup-verifier backup-reports object-lock-gateway "
     "disaster-recovery-console"},
};

// The golden groups of the bundle step: per bundle the registry login and repository list, its
// namespaces labelled in ascending order, each secret after its namespace, then per chart its
// release looked up (values and metadata in any order) before it is installed.
void add_bundle_groups(std::vector<std::vector<std::string>>& golden) {
  const std::string api = "api PATCH /api/v1/namespaces/";
  for (const BundleDeployment& bundle : k_bundle_deployments) {
    golden.push_back({"helm registry login registry.e2e.test"});
    golden.push_back({"helm repo list"});
    for (const auto& name : split(bundle.namespaces, ' ')) golden.push_back({api + name});
    for (const auto& secret : split(bundle.secrets, ' ')) {
      golden.push_back({api + secret.substr(0, secret.find('/'))});
      golden.push_back({api + secret.substr(0, secret.find('/')) + "/secrets" +
                        secret.substr(secret.find('/'))});
    }
    for (const auto& release : split(bundle.releases, ' ')) {
      golden.push_back({"helm get values " + release, "helm get metadata " + release});
      golden.push_back({"helm install " + release});
    }
  }
}

enum class Mode { ExistingCluster, K8sInstallation, FullInstall };

using Auth = ExistingAuth;

struct FreshRow {
  const char* name;
  Mode mode;
  bool real_ansible = false;
  Auth auth = Auth::KubeconfigFile;  // for an existing cluster
  bool bundles = false;              // three bundles of the embedded catalogue
};

void PrintTo(const FreshRow& row, std::ostream* out) { *out << row.name; }

class FreshInstall : public DatacentreTest, public ::testing::WithParamInterface<FreshRow> {
 protected:
  // The inventory the run writes for the three nodes, given its agent's socket.
  std::string expected_inventory(const std::filesystem::path& socket) const {
    const auto line = [](const char* name, const Node& node) {
      return fmt::format("{} ansible_host={} ansible_port={} ansible_user=root\n", name,
                         node.address(), node.port());
    };
    return fmt::format(
        "[all:vars]\nansible_connection=ssh\nansible_ssh_common_args='-o "
        "StrictHostKeyChecking=accept-new -o UserKnownHostsFile=\"{}\" -o "
        "IdentityAgent=\"{}\"'\nrke2_token={}\n\n[masters]\n{}\n[workers]\n{}{}",
        (m_layout.state() / "known_hosts").string(), socket.string(), m_secrets.rke2_token,
        line("master-1", *m_nodes[0]), line("worker-1", *m_nodes[1]),
        line("worker-2", *m_nodes[2]));
  }

  // Every release of the bundles deployed by its one install, in its namespace, with the values
  // of that install's values file.
  void expect_releases_installed_once() {
    std::map<std::string, nlohmann::json> installs;
    for (const auto& call : tool("helm").calls()) {
      const auto argv = call["argv"].get<std::vector<std::string>>();
      if (argv.size() < 5 || argv[3] != "install") continue;
      // The word after an option, or after "--" the release.
      const auto option = [&](const char* name) {
        return *(std::find(argv.begin(), argv.end(), name) + 1);
      };
      const std::string release = option("--");
      const std::string values = call["files"][option("--values")]["content"];
      EXPECT_TRUE(installs
                      .emplace(release, nlohmann::json({{"namespace", option("--namespace")},
                                                        {"version", option("--version")},
                                                        {"values", nlohmann::json::parse(values)},
                                                        {"revision", 1},
                                                        {"status", "deployed"}}))
                      .second)
          << release << " installed twice";
    }
    std::set<std::string> expected;
    for (const BundleDeployment& bundle : k_bundle_deployments) {
      for (const auto& release : split(bundle.releases, ' ')) expected.insert(release);
    }
    std::set<std::string> held;
    for (const auto& release : helm_state("releases.json")) {
      const std::string name = release["name"];
      held.insert(name);
      nlohmann::json seen = release;
      for (const char* kept : {"name", "chart", "updated"}) seen.erase(kept);
      EXPECT_EQ(seen, installs[name]) << name;
    }
    EXPECT_EQ(held, expected);
  }

  // One known_hosts line per node with its key; the playbook got the inventory, variables and
  // agent of the run; the operator's kubeconfig gained one context and kept its own.
  void expect_cluster_provisioned() {
    std::vector<std::string> expected_hosts;
    for (const auto& node : m_nodes) {
      const std::string key = node->host_public_key();
      const std::string host = node->port() == 22
                                   ? node->address()
                                   : fmt::format("[{}]:{}", node->address(), node->port());
      expected_hosts.push_back(host + " " + key.substr(0, key.rfind(' ')));
    }
    // The nodes are checked side by side: their lines come in any order.
    EXPECT_THAT(split(testing::read_text(m_layout.state() / "known_hosts"), '\n'),
                ::testing::UnorderedElementsAreArray(expected_hosts));

    const auto calls = tool("ansible-playbook").calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& argv = calls[0]["argv"];
    ASSERT_EQ(argv.size(), 7u) << argv;
    const std::filesystem::path inventory = argv[2].get<std::string>();
    const std::filesystem::path run_dir = inventory.parent_path();
    EXPECT_EQ(run_dir.parent_path(), m_layout.state() / "ansible_work");
    EXPECT_EQ(argv,
              nlohmann::json({"ansible-playbook", "-i", inventory.string(),
                              (run_dir / "provision-cluster").string(), "--extra-vars",
                              R"({"harbor_url":"registry.e2e.test","harbor_username":"robot$e2e"})",
                              "-v"}));
    EXPECT_EQ(calls[0]["env"]["HARBOR_PASSWORD"], m_secrets.registry_password);
    EXPECT_EQ(calls[0]["files"][argv[3].get<std::string>()]["content"],
              testing::read_text(TESSALY_SOURCE_DIR "/assets/ansible/provision-cluster.yml"));
    const std::filesystem::path socket = calls[0]["env"]["SSH_AUTH_SOCK"].get<std::string>();
    EXPECT_EQ(socket.parent_path().parent_path(), m_layout.temp());
    EXPECT_EQ(calls[0]["files"][inventory.string()],
              nlohmann::json({{"mode", "600"}, {"content", expected_inventory(socket)}}));

    // The fetched cluster as a new context beside the operator's own, and it reaches the API.
    const auto operator_kubeconfig = m_layout.home() / ".kube" / "config";
    if (!testing::kubectl_available()) return;
    EXPECT_EQ(testing::run_kubectl(operator_kubeconfig, {"config", "get-contexts", "-o", "name"})
                  .stdout_text,
              "default\ndefault-1\n");
    const auto reached = testing::run_kubectl(
        operator_kubeconfig, {"--context", "default-1", "get", "--raw", "/version"});
    EXPECT_THAT(reached.stdout_text, HasSubstr(R"("gitVersion":"v1.31.4")")) << reached.stderr_text;
  }
};

TEST_P(FreshInstall, FinishesWithTheClusterInTheOperatorsKubeconfig) {
  const FreshRow& row = GetParam();
  seed_operator_kubeconfig();
  std::string config;
  std::vector<std::vector<std::string>> golden = {{"manifest GET"}};
  if (row.mode == Mode::ExistingCluster) {
    ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
    config = existing_cluster_config(row.auth);
    golden.push_back({"kubectl version --client*2"});
  } else if (row.mode == Mode::K8sInstallation) {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = k8s_installation_config(row.real_ansible);
    // With bundles selected the bundle step's checks of helm and kubectl come first too.
    golden.push_back(
        row.bundles
            ? std::vector<std::string>{"ansible --version*2", "kubectl version --client*4",
                                       "helm version --short*2"}
            : std::vector<std::string>{"ansible --version*2", "kubectl version --client*2"});
  } else {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = full_install_config();
    golden.push_back({"ansible --version*2", "kubectl version --client*2"});
    golden.push_back({"terraform init"});
    golden.push_back({"terraform plan"});
    golden.push_back({"terraform apply"});
    golden.push_back({"terraform output"});
    // The vm step's own check of each machine.
    golden.push_back({"10.213.0.11 echo", "10.213.0.12 echo", "10.213.0.13 echo"});
  }
  if (row.mode != Mode::ExistingCluster) {
    golden.push_back({"10.213.0.11 echo", "10.213.0.12 echo", "10.213.0.13 echo"});
    golden.push_back({"ansible-playbook"});
    golden.push_back({"10.213.0.11 fetch"});
  }
  golden.push_back({"api GET /version"});
  golden.push_back({"api POST review*133"});
  if (row.bundles) add_bundle_groups(golden);
  golden.push_back({"event installer.installation_complete"});
  if (row.bundles) config += bundles_selection();
  const RunOutcome outcome = run({"-c", write_config(config)});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
  // Without a CA the server goes unverified, and the run says so.
  EXPECT_EQ(
      outcome.log.find("Warning: TLS certificate validation is disabled") != std::string::npos,
      row.mode == Mode::ExistingCluster && row.auth == Auth::CertificateWithoutCa)
      << outcome.log;
  Timeline calls = timeline();
  if (row.real_ansible) {
    // Ansible's own sessions, any number, on every node while the playbook ran.
    const auto sessions = calls.take(
        [](const std::string& name) { return name.ends_with(" sh") || name.ends_with(" sftp"); });
    const auto playbook = tool("ansible-playbook").calls();
    ASSERT_EQ(playbook.size(), 1u);
    std::set<std::string> nodes;
    for (const auto& session : sessions) {
      nodes.insert(session.name.substr(0, session.name.find(' ')));
      EXPECT_GT(session.at, playbook[0]["start"].get<long long>()) << session.name;
      EXPECT_LT(session.at, playbook[0]["end"].get<long long>()) << session.name;
    }
    EXPECT_EQ(nodes, (std::set<std::string>{"10.213.0.11", "10.213.0.12", "10.213.0.13"}));
    const char* names[] = {"master-1", "worker-1", "worker-2"};
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
      EXPECT_EQ(testing::read_text(m_nodes[i]->root() / "etc/rancher/rke2/config.yaml"),
                fmt::format("node-name: {}\n", names[i]));
    }
  }
  EXPECT_EQ(mismatch(calls, golden), "") << calls.text();
  if (row.bundles) {
    // The registry password reaches helm on the login's stdin only, exactly.
    for (const auto& call : tool("helm").calls()) {
      EXPECT_EQ(call["argv"].dump().find(m_secrets.registry_password), std::string::npos) << call;
    }
    EXPECT_EQ(helm_state("registry.json"),
              nlohmann::json({{"registry.e2e.test",
                               {{"username", "robot$e2e"},
                                {"stdin_sha256", sha256_hex(m_secrets.registry_password)}}}}));
    expect_releases_installed_once();
  }
  // One event, the run's end.
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "installer.installation_complete");
  EXPECT_EQ(sent[0]["data"].value("install_kind", "none"),
            row.mode == Mode::ExistingCluster ? "none"
            : row.mode == Mode::FullInstall   ? "full_install"
                                              : "k8s_installation")
      << sent[0];
  // The state keeps the configuration and the deployment id; the run's progress is cleared.
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
  EXPECT_TRUE(std::filesystem::exists(m_layout.state() / "config.yaml"));
  EXPECT_TRUE(std::filesystem::exists(m_layout.state() / "deployment-id"));
  if (row.mode == Mode::FullInstall) {
    // The cloud password reaches terraform through its environment only.
    for (const auto& call : tool("terraform").calls()) {
      EXPECT_EQ(call["env"]["VIRTUOZZO_PASSWORD"], m_secrets.cloud_password) << call;
    }
  }
  if (row.mode != Mode::ExistingCluster) {
    expect_cluster_provisioned();
  } else {
    // An existing cluster is used where it is: the operator's kubeconfig is not touched.
    EXPECT_EQ(testing::read_text(m_layout.home() / ".kube" / "config"),
              cluster_kubeconfig("https://127.0.0.9:6443"));
  }
  if (!world().update_origin().ip_literal) {
    EXPECT_THAT(outcome.log,
                HasSubstr(fmt::format("New version available: {}{}", settings::k_update_origin,
                                      "/dev-wqo-installer-ui/latest/linux-x86_64/"
                                      "tessaly-installer-cli")));
  }
}

// A second run of a configuration that finished: its releases stand deployed in helm's model, at
// their versions and with the values they were installed with, and the run installs none again.
TEST_F(DatacentreTest, ASecondRunSkipsTheReleasesDeployedUnchanged) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  seed_operator_kubeconfig();
  const std::string config = write_config(k8s_installation_config(false) + bundles_selection());
  const RunOutcome first = run({"-c", config});
  ASSERT_EQ(first.exit_code, 0) << first.log;

  const auto first_calls = tool("helm").calls();
  const nlohmann::json deployed = helm_state("releases.json");
  ASSERT_FALSE(deployed.empty());

  const RunOutcome second = run({"-c", config});
  ASSERT_EQ(second.exit_code, 0) << second.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, second, true), ::testing::IsEmpty());
  const auto calls = tool("helm").calls();
  std::size_t looked_up = 0;
  for (std::size_t i = first_calls.size(); i < calls.size(); ++i) {
    const auto& argv = calls[i]["argv"];
    if (argv.size() < 4) continue;  // the version probe
    EXPECT_NE(argv[3], "install") << argv;
    EXPECT_NE(argv[3], "upgrade") << argv;
    looked_up += argv[3] == "get" ? 1 : 0;
  }
  EXPECT_EQ(looked_up, 2 * deployed.size());
  EXPECT_EQ(helm_state("releases.json"), deployed);
}

const FreshRow k_fresh_rows[] = {
    {"existing_cluster_kubeconfig_file", Mode::ExistingCluster},
    {"existing_cluster_token_with_ca", Mode::ExistingCluster, false, Auth::TokenWithCa},
    {"existing_cluster_certificate_without_ca", Mode::ExistingCluster, false,
     Auth::CertificateWithoutCa},
    {"k8s_installation", Mode::K8sInstallation},
    {"k8s_installation_bundles", Mode::K8sInstallation, false, Auth::KubeconfigFile, true},
    {"k8s_installation_real_ansible", Mode::K8sInstallation, true},
    {"full_install", Mode::FullInstall},
};

INSTANTIATE_TEST_SUITE_P(Rows, FreshInstall, ::testing::ValuesIn(k_fresh_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

// Fresh installations in the simulated data centre, each row in its own process: the built
// installer, unchanged, against real sshd nodes, the stand-ins and the peers; it must finish
// with the cluster in the operator's kubeconfig, the calls in their order, and nothing left
// behind that should not be.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.h"
#include "e2e/harness/site.h"
#include "support/crypto.h"
#include "support/text.h"
#include "test_keys.h"
#include "testing/kubectl.h"
#include "testing/rke2_kubeconfig.h"
#include "testing/sshd_fixture.h"
#include "testing/test_pki.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

// The RKE2 admin kubeconfig for the test PKI with `server`.
std::string cluster_kubeconfig(const std::string& server) {
  const testing::TestPki& pki = testing::TestPki::get();
  return testing::rke2_kubeconfig(server, base64_encode(testing::read_pem(pki.ca.cert)),
                                  base64_encode(testing::read_pem(pki.client.cert)),
                                  base64_encode(testing::read_pem(pki.client.key)));
}

constexpr std::string_view k_settings = R"(settings:
  name: demo
  env: test
  harbor:
    url: registry.e2e.test
    username: robot$e2e
)";

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  if (at < text.size()) lines.push_back(text.substr(at));
  return lines;
}

enum class Mode { ExistingCluster, K8sInstallation, FullInstall };

struct FreshRow {
  const char* name;
  Mode mode;
  bool real_ansible = false;
};

class FreshInstall : public DatacentreTest, public ::testing::WithParamInterface<FreshRow> {
 protected:
  // The operator's own kubeconfig before the run: a cluster, user and context named "default".
  void seed_operator_kubeconfig() {
    const auto path = m_layout.home() / ".kube" / "config";
    std::filesystem::create_directories(path.parent_path());
    testing::write_text(path, cluster_kubeconfig("https://127.0.0.9:6443"));
  }

  // An existing cluster reached through a kubeconfig file; the API stand-in on the workstation.
  std::string existing_cluster_config() {
    const auto kubeconfig = m_layout.inputs() / "cluster.kubeconfig";
    testing::write_text(kubeconfig, cluster_kubeconfig("https://127.0.0.4:6443"));
    return fmt::format(
        "{}  kube_config:\n    name: existing\n    server_url: https://127.0.0.4:6443\n"
        "    auth_method: !KubeconfigFile {{path: {}}}\ninstall_steps: [vm, k8s, kubeconfig, "
        "bundle]\n",
        k_settings, kubeconfig.string());
  }

  // The playbook's stand-in writes RKE2's admin kubeconfig on the control-plane node, as the
  // real playbook makes RKE2 do. With `real_ansible` the real ansible-playbook first
  // syntax-checks the installer's playbook, then runs the stand-in playbook with the same
  // inventory, variables, agent and environment.
  void playbook_provisions_cluster(bool real_ansible) {
    const auto admin = m_nodes[0]->root() / "etc/rancher/rke2";
    const std::string kubeconfig = cluster_kubeconfig("https://127.0.0.1:6443");
    nlohmann::json rule = {{"args", {"-i"}}};
    if (real_ansible) {
      const auto source = m_layout.inputs() / "rke2.yaml";
      testing::write_text(source, kubeconfig);
      const nlohmann::json checks = {
          {"e2e_nodes", m_layout.nodes().string()},
          {"e2e_rke2_yaml", source.string()},
          {"e2e_token_sha256", sha256_hex(m_secrets.rke2_token)},
          {"e2e_password_sha256", sha256_hex(m_secrets.registry_password)}};
      rule["run"] = {{"/usr/bin/ansible-playbook", "--syntax-check", "-i", "{2}", "{3}",
                      "--extra-vars", "{5}"},
                     {"/usr/bin/ansible-playbook", "-i", "{2}", TESSALY_STANDIN_PLAYBOOK,
                      "--extra-vars", "{5}", "--extra-vars", checks.dump(), "-v"}};
      // Nodes share this machine's files: Ansible's remote temporary folder stays in the
      // test's, and no ControlPersist master outlives the run. Modules go over the session's
      // stdin: one connection per task and host.
      rule["run_env"] = {{"ANSIBLE_REMOTE_TEMP", (m_layout.tmp / "remote-tmp").string()},
                         {"ANSIBLE_LOCAL_TEMP", (m_layout.tmp / "local-tmp").string()},
                         {"ANSIBLE_PYTHON_INTERPRETER", "/usr/bin/python3"},
                         {"ANSIBLE_SSH_ARGS", "-o ControlMaster=no"},
                         {"ANSIBLE_PIPELINING", "True"}};
    } else {
      rule["make_dirs"] = {admin.string()};
      rule["write_files"] = {{(admin / "rke2.yaml").string(), kubeconfig}};
      rule["stdout"] = "PLAY RECAP\n";
    }
    tool("ansible-playbook")
        .set_scenario({{"record_env", {"HARBOR_PASSWORD", "SSH_AUTH_SOCK"}},
                       {"record_arg_files", {2, 3}},
                       {"rules", {rule}}});
  }

  std::string ssh_settings() const {
    return fmt::format(
        "  ssh:\n    user: root\n    public_key:\n      path: {0}.pub\n    private_key:\n"
        "      path: {0}\ninstall_steps: [vm, k8s, kubeconfig, bundle]\n",
        ssh::test_keys::key_path("ed25519"));
  }

  // Three nodes (the third on port 2222): one control-plane node, two workers.
  std::string k8s_installation_config(bool real_ansible) {
    playbook_provisions_cluster(real_ansible);
    const auto node = [](const Node& n) {
      return fmt::format("      - hostname: {}\n        ssh_port: {}\n", n.address(), n.port());
    };
    return fmt::format(
        "{}{}infrastructure:\n  type: k8s_installation\n  kuberenetes_cluster:\n"
        "    control_plane_nodes:\n{}    worker_nodes:\n{}{}",
        k_settings, ssh_settings(), node(*m_nodes[0]), node(*m_nodes[1]), node(*m_nodes[2]));
  }

  // One master and two workers on OpenStack; terraform's stand-in answers with the three nodes.
  std::string full_install_config() {
    playbook_provisions_cluster(false);
    nlohmann::json vms = nlohmann::json::object();
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
      vms[i == 0 ? "e2e-master-1" : fmt::format("e2e-worker-{}", i)] = {
          {"ip", m_nodes[i]->address()}, {"role", i == 0 ? "master" : "worker"}};
    }
    tool("terraform")
        .set_scenario(
            {{"record_env", {"VIRTUOZZO_PASSWORD"}},
             {"rules",
              {{{"args", {"version"}}, {"stdout", "Terraform v1.12.0\non linux_amd64\n"}},
               {{"args", {"init"}}, {"stdout", "Terraform has been successfully initialized!\n"}},
               {{"args", {"plan"}}, {"write_files", {{"tfplan", "plan"}}}},
               {{"args", {"apply"}},
                {"write_files", {{"terraform.tfstate", R"({"version":4,"serial":3})"}}}},
               {{"args", {"output", "-json"}},
                {"stdout", nlohmann::json({{"all_vms", {{"value", vms}}}}).dump()}}}}});
    return fmt::format(R"({}{}infrastructure:
  type: full_install
  vm_config:
    master_count: 1
    worker_count: 2
    master_flavor: small
    worker_flavor: large
    vm_name_prefix: e2e
  provider_credentials:
    provider: virtuozzo
    auth_url: https://keystone.example:5000/v3
    username: admin
    domain_name: Default
    tenant_name: tenant
    network_name: net
    network_uuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8
    image_uuid: 6ba7b811-9dad-11d1-80b4-00c04fd430c8
)",
                       k_settings, ssh_settings());
  }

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
    EXPECT_THAT(split_lines(testing::read_text(m_layout.state() / "known_hosts")),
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
    config = existing_cluster_config();
    golden.push_back({"kubectl version --client*2"});
  } else if (row.mode == Mode::K8sInstallation) {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = k8s_installation_config(row.real_ansible);
    golden.push_back({"ansible --version*2", "kubectl version --client*2"});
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
  golden.push_back({"event installer.installation_complete"});
  testing::write_text(m_layout.inputs() / "config.yaml", config);

  const RunOutcome outcome = run({"-c", (m_layout.inputs() / "config.yaml").string()});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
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

const FreshRow k_fresh_rows[] = {
    {"existing_cluster_kubeconfig_file", Mode::ExistingCluster},
    {"k8s_installation", Mode::K8sInstallation},
    {"k8s_installation_real_ansible", Mode::K8sInstallation, true},
    {"full_install", Mode::FullInstall},
};

INSTANTIATE_TEST_SUITE_P(Rows, FreshInstall, ::testing::ValuesIn(k_fresh_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

// The configurations and stand-in scenarios the rows share.
#include <fmt/format.h>

#include "e2e/harness/site.h"
#include "support/crypto.h"
#include "support/text.h"
#include "test_keys.h"
#include "testing/full_install_yaml.h"
#include "testing/rke2_kubeconfig.h"
#include "testing/sshd_fixture.h"
#include "testing/test_pki.h"

namespace tessaly::e2e {
namespace {

constexpr std::string_view k_settings = R"(settings:
  name: demo
  env: test
  harbor:
    url: registry.e2e.test
    username: robot$e2e
  global:
    hostname: e2e.test
)";

}  // namespace

std::string cluster_kubeconfig(const std::string& server) {
  const testing::TestPki& pki = testing::TestPki::get();
  return testing::rke2_kubeconfig(server, base64_encode(testing::read_pem(pki.ca.cert)),
                                  base64_encode(testing::read_pem(pki.client.cert)),
                                  base64_encode(testing::read_pem(pki.client.key)));
}

std::string DatacentreTest::write_config(const std::string& text) const {
  const auto path = m_layout.inputs() / "config.yaml";
  testing::write_text(path, text);
  return path.string();
}

// The operator's own kubeconfig before the run: a cluster, user and context named "default".
void DatacentreTest::seed_operator_kubeconfig() {
  const auto path = m_layout.home() / ".kube" / "config";
  std::filesystem::create_directories(path.parent_path());
  testing::write_text(path, cluster_kubeconfig("https://127.0.0.9:6443"));
}

// An existing cluster, its API stand-in on the workstation, reached by `auth`.
std::string DatacentreTest::existing_cluster_config(ExistingAuth auth) {
  const testing::TestPki& pki = testing::TestPki::get();
  std::string method;
  switch (auth) {
    case ExistingAuth::KubeconfigFile: {
      const auto kubeconfig = m_layout.inputs() / "cluster.kubeconfig";
      testing::write_text(kubeconfig, cluster_kubeconfig("https://127.0.0.4:6443"));
      method = fmt::format("!KubeconfigFile {{path: {}}}", kubeconfig.string());
      break;
    }
    case ExistingAuth::TokenWithCa:
      method = fmt::format(
          "!ServiceAccountToken {{server_url: https://127.0.0.4:6443, token: {}, ca_cert: {}}}",
          testing::FakeKubeApi::k_token, pki.ca.cert.string());
      break;
    case ExistingAuth::CertificateWithoutCa:
      method = fmt::format(
          "!ClientCertificate {{server_url: https://127.0.0.4:6443, client_cert: {}, "
          "client_key: {}}}",
          pki.client.cert.string(), pki.client.key.string());
      break;
  }
  return fmt::format(
      "{}  kube_config:\n    name: existing\n    server_url: https://127.0.0.4:6443\n"
      "    auth_method: {}\ninstall_steps: [vm, k8s, kubeconfig, bundle]\n",
      k_settings, method);
}

// The playbook's stand-in writes RKE2's admin kubeconfig on the control-plane node, as the
// real playbook makes RKE2 do. With `real_ansible` the real ansible-playbook first
// syntax-checks the installer's playbook, then runs the stand-in playbook with the same
// inventory, variables, agent and environment.
void DatacentreTest::playbook_provisions_cluster(bool real_ansible) {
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
    rule["run"] = {
        {"/usr/bin/ansible-playbook", "--syntax-check", "-i", "{2}", "{3}", "--extra-vars", "{5}"},
        {"/usr/bin/ansible-playbook", "-i", "{2}", TESSALY_STANDIN_PLAYBOOK, "--extra-vars", "{5}",
         "--extra-vars", checks.dump(), "-v"}};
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
  m_playbook = {{"record_env", {"HARBOR_PASSWORD", "SSH_AUTH_SOCK"}},
                {"record_arg_files", {2, 3}},
                {"rules", {rule}}};
  tool("ansible-playbook").set_scenario(m_playbook);
}

std::string DatacentreTest::ssh_settings() const {
  return fmt::format(
      "  ssh:\n    user: root\n    public_key:\n      path: {0}.pub\n    private_key:\n"
      "      path: {0}\ninstall_steps: [vm, k8s, kubeconfig, bundle]\n",
      ssh::test_keys::key_path("ed25519"));
}

// Three nodes (the third on port 2222): one control-plane node, two workers.
std::string DatacentreTest::k8s_installation_config(bool real_ansible) {
  playbook_provisions_cluster(real_ansible);
  const auto node = [](const Node& n) {
    return fmt::format("      - hostname: {}\n        ssh_port: {}\n", n.address(), n.port());
  };
  return fmt::format(
      "{}{}infrastructure:\n  type: k8s_installation\n  kuberenetes_cluster:\n"
      "    control_plane_nodes:\n{}    worker_nodes:\n{}{}",
      k_settings, ssh_settings(), node(*m_nodes[0]), node(*m_nodes[1]), node(*m_nodes[2]));
}

// One master and two workers on OpenStack. terraform is the model (tests/fakes/README.md): it
// creates the VMs in its state, their addresses those of nodes 1, 2 and 3 in name order, and
// checks that the plan gets the cloud password.
std::string DatacentreTest::full_install_config() {
  playbook_provisions_cluster(false);
  nlohmann::json addresses = nlohmann::json::object();
  for (std::size_t i = 0; i < m_nodes.size(); ++i) {
    addresses[i == 0 ? "e2e-master-0" : fmt::format("e2e-worker-{}", i - 1)] =
        m_nodes[i]->address();
  }
  m_terraform = {
      {"record_env", {"VIRTUOZZO_PASSWORD"}},
      {"model", "terraform"},
      {"terraform",
       {{"addresses", addresses}, {"password_sha256", sha256_hex(m_secrets.cloud_password)}}},
      {"rules", nlohmann::json::array()}};
  set_tool_scenario("terraform", m_terraform);
  return fmt::format("{}{}{}", k_settings, ssh_settings(), testing::full_install_yaml(1, 2, "e2e"));
}

// Bundles of the embedded catalogue with a certificate of the operator's own (no HTTP-01
// probe). helm is the model, its cluster without releases until a run installs them; it accepts
// the run's registry password and records the values file of each install. kubectl answers
// whatever the cluster is asked.
std::string DatacentreTest::bundles_selection(Bundles bundles) {
  const testing::TestPki& pki = testing::TestPki::get();
  set_tool_scenario("helm", {{"model", "helm"},
                             {"password_sha256", sha256_hex(m_secrets.registry_password)},
                             {"record_option_files", {"--values"}},
                             {"rules", nlohmann::json::array()}});
  set_tool_scenario("kubectl", {{"rules", {{{"args", {"*", "*"}}}}}});
  const char* selected = bundles == Bundles::One ? "" : R"(
    - 331241a9-82f1-4ec0-9ee5-7012853d452f
    - e5aefe75-5353-4361-85f6-ffa81b8e8d8d)";
  return fmt::format(R"(products:
  bundles_to_install:{}
    - 9e1b43fd-91b9-46a2-85da-31934fa1f5f5
cert_manager:
  type: manual
  cert_path: {}
  key_path: {}
platform_core:
  smtpClient:
    host: smtp.e2e.test
    port: 25
    from: tessaly@e2e.test
  admin_user:
    username: admin
    first_name: Alan
    last_name: Turing
    email: alan.turing@e2e.test
)",
                     selected, pki.server.cert.string(), pki.server.key.string());
}

nlohmann::json DatacentreTest::helm_state(const std::string& file) const {
  const auto path = m_layout.bin() / "helm.state" / file;
  if (!std::filesystem::exists(path)) return nullptr;
  return nlohmann::json::parse(testing::read_text(path));
}

}  // namespace tessaly::e2e

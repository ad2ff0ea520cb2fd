// Configurations that read: defaults, alternative spellings, positional forms and the passwords
// taken from the environment.

#include <gtest/gtest.h>

#include <string>

#include "../test_support.h"
#include "commons/config/yaml/config_yaml.h"
#include "platform/yaml/read.h"

namespace tessaly::config {
namespace {

using testing::ScopedEnv;

// Parses the text, records a non-fatal failure that prints the YAML and the error chain, and
// returns a default-constructed Config on failure so the calling test keeps running its remaining
// checks.
Config read_ok(const std::string& yaml) {
  Result<Config> config = config_from_yaml_str(yaml);
  EXPECT_TRUE(config) << yaml << "\n" << (config ? "" : config.error().chain());
  return config ? std::move(*config) : Config();
}

// The smallest settings mapping that reads; the other cases append their sections after it.
const std::string k_settings = "settings: {name: n, env: e}\n";

TEST(ConfigReads, Defaults) {
  const Config config = read_ok(k_settings);
  // With no install_steps key, the steps are those of default_install_steps().
  EXPECT_EQ(config.install_steps, default_install_steps());
  EXPECT_FALSE(config.infrastructure || config.products || config.cert_manager ||
               config.platform_core);
  // An empty list and a key with no value both give an empty set rather than the defaults.
  EXPECT_TRUE(read_ok(k_settings + "install_steps: []\n").install_steps.empty());
  EXPECT_TRUE(read_ok(k_settings + "install_steps:\n").install_steps.empty());
  // Repeats collapse, and the result compares equal to the set holding Vm and Kubeconfig whatever
  // order the list was written in.
  EXPECT_EQ(read_ok(k_settings + "install_steps: [kubeconfig, vm, vm]\n").install_steps,
            (InstallStepSet{InstallStep::Vm, InstallStep::Kubeconfig}));

  // An empty products mapping makes the section present, with no bundles and null values.
  const Config products = read_ok(k_settings + "products: {}\n");
  EXPECT_TRUE(products.products->bundles_to_install.empty());
  EXPECT_TRUE(products.products->values.is_null());

  // An empty vm_config reads as the default VMConfig, and network_uuid is accepted as 32 hex
  // digits with no hyphens.
  const Config vm = read_ok(k_settings +
                            "infrastructure: {vm_config: {}, type: full_install, "
                            "provider_credentials: {provider: openstack, auth_url: "
                            "a, username: u, domain_name: d, tenant_name: t, "
                            "network_name: n, network_uuid: "
                            "00000000000000000000000000000001, image_uuid: "
                            "'00000000-0000-0000-0000-000000000002'}}\n");
  EXPECT_EQ(vm.infrastructure->full_install()->vm_config, VMConfig());

  // A numeric type and an extra key named 0 still read into a Dns01 equal to the default one, so
  // neither changes a field from its default.
  const Config dns = read_ok(k_settings + "cert_manager: {provider: cloudflare, type: 2, 0: x}\n");
  const auto& dns01 = std::get<CertManagerInput::Dns01>(dns.cert_manager->value);
  EXPECT_EQ(dns01.secret_name, "cluster-issuer-dns01");
  EXPECT_EQ(dns01, CertManagerInput::Dns01());

  const Config smtp = read_ok(k_settings + "platform_core: {smtp_client: {host: h}}\n");
  // Only host is given, so port takes its default of 587.
  EXPECT_EQ(smtp.platform_core->smtp_client->port, 587);
  EXPECT_EQ(smtp.platform_core->smtp_client->host, "h");

  // An empty global mapping gives a present global with an empty hostname, while a global key with
  // no value leaves global absent; a hostname of ~ reads as the literal text "~", not as null.
  const Config global = read_ok("settings: {name: n, env: e, global: {}}\n");
  EXPECT_EQ(global.settings.global->hostname, "");
  EXPECT_FALSE(read_ok("settings: {name: n, env: e, global: }\n").settings.global);
  EXPECT_EQ(
      read_ok("settings: {name: n, env: e, global: {hostname: ~}}\n").settings.global->hostname,
      "~");
}

// The same scalar read as a text directly and as a text inside a buffered section.
TEST(ConfigReads, DirectAgainstBuffered) {
  // direct is the name the direct read must produce; buffered_reads says whether reading the same
  // scalar as the cert_manager email succeeds.
  struct Case {
    std::string scalar;
    std::string direct;  // the text read, or "error"
    bool buffered_reads;
  };
  // Plain 123, true, ~ and an empty scalar read as text directly but fail inside the buffered
  // section; the quoted '123' and abc read in both places.
  const Case cases[] = {
      {"123", "123", false}, {"true", "true", false}, {"~", "~", false},
      {"", "", false},       {"'123'", "123", true},  {"abc", "abc", true},
  };
  for (const Case& c : cases) {
    const Config direct = read_ok("settings: {name: " + c.scalar + ", env: e}\n");
    EXPECT_EQ(direct.settings.name, c.direct) << c.scalar;
    const Result<Config> buffered = config_from_yaml_str(
        k_settings + "cert_manager: {type: http01, email: " + c.scalar + "}\n");
    EXPECT_EQ(static_cast<bool>(buffered), c.buffered_reads) << c.scalar;
  }
}

TEST(ConfigReads, PositionalForms) {
  // Positional form: the variant name, then a list of control-plane nodes and a list of worker
  // nodes, each node written as [hostname, ssh port].
  const Config k8s =
      read_ok(k_settings + "infrastructure: [k8s_installation, [[[h, 2222]], []]]\n");
  const auto& cluster = k8s.infrastructure->k8s_installation()->kuberenetes_cluster;
  ASSERT_EQ(cluster.control_plane_nodes.size(), 1U);
  EXPECT_EQ(cluster.control_plane_nodes[0].hostname, "h");
  EXPECT_EQ(cluster.control_plane_nodes[0].ssh_port, 2222);
  // The positional node gives no user, so ssh_user stays absent.
  EXPECT_FALSE(cluster.control_plane_nodes[0].ssh_user);
  EXPECT_TRUE(cluster.worker_nodes.empty());

  const std::string openstack =
      "[a, u, d, t, n, 00000000-0000-0000-0000-000000000001, "
      "00000000-0000-0000-0000-000000000002]";
  // substr(1) drops the leading bracket of openstack, so the provider becomes the first element
  // and openstack's closing bracket ends the credentials list.
  const auto read_full = [&](std::string_view provider) {
    return read_ok(k_settings + "infrastructure: [full_install, [], [" + std::string(provider) +
                   ", " + openstack.substr(1) + "]\n");
  };
  const Config a = read_full("openstack");
  // The provider written as openstack, as virtuozzo or as 0 reads to the same configuration.
  EXPECT_EQ(a, read_full("virtuozzo"));
  EXPECT_EQ(a, read_full("0"));
  EXPECT_EQ(a.infrastructure->full_install()->provider_credentials.openstack.network_name, "n");
}

TEST(ConfigReads, PasswordsFromTheEnvironment) {
  // The YAML gives harbor a password of "file" and the positional credentials no password at all,
  // so the expected values below can only come from the environment.
  const std::string yaml =
      "settings: {name: n, env: e, harbor: {url: h, username: u, password: file}}\n"
      "infrastructure: {type: full_install, vm_config: {}, provider_credentials: [virtuozzo, a, "
      "u, d, t, n, 00000000-0000-0000-0000-000000000001, 00000000-0000-0000-0000-000000000002]}\n";
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // Unset, empty and a lone 0xFF byte (not valid UTF-8) all leave both passwords empty; only a
  // valid value is taken.
  const Case cases[] = {{std::nullopt, ""}, {"", ""}, {"\xff", ""}, {"s3cret", "s3cret"}};
  for (const Case& c : cases) {
    // Both variables get the case's value before the read, std::nullopt meaning unset.
    ScopedEnv harbor("INSTALLER_HARBOR_PASSWORD", c.value);
    ScopedEnv cloud("VIRTUOZZO_PASSWORD", c.value);
    const Config config = read_ok(yaml);
    EXPECT_EQ(config.settings.harbor->password.reveal(), c.expected);
    EXPECT_EQ(
        config.infrastructure->full_install()->provider_credentials.openstack.password.reveal(),
        c.expected);
  }
}

TEST(ConfigReads, ClusterAccess) {
  // The empty kube_config name is kept as "", and the tag selects the ServiceAccountToken variant;
  // the path key, unknown to that variant, does not stop the read.
  const Config config = read_ok(
      "settings:\n  name: n\n  env: e\n  kube_config:\n    name: ''\n    server_url: s\n"
      "    auth_method: !ServiceAccountToken {server_url: t, token: x, path: skipped}\n");
  const auto& token = std::get<KubernetesAuthMethod::ServiceAccountToken>(
      config.settings.kube_config->auth_method.value);
  EXPECT_EQ(token.token.reveal(), "x");
  EXPECT_EQ(config.settings.kube_config->name, "");

  // The run state reads its record with the same function.
  const auto state = yaml::read_document<std::optional<KubernetesCluster>>(
      "name: a\nserver_url: s\nauth_method: !KubeconfigFile {path: ~}\n",
      [](yaml::Reader& reader, yaml::Node node) {
        return read_optional_kubernetes_cluster(reader, node);
      });
  // Both the read result and the optional cluster inside it must be present.
  ASSERT_TRUE(state && *state);
  // Inside the tagged record, path: ~ reads as the text "~".
  EXPECT_EQ(std::get<KubernetesAuthMethod::KubeconfigFile>((*state)->auth_method.value).path, "~");
}

}  // namespace
}  // namespace tessaly::config

// The exact bytes of config.yaml for representative configurations: every infrastructure and
// certificate variant, every cluster auth method, absent sections written as null, an absent
// passphrase left out, empty lists and maps, and secrets written as they are.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/config/yaml/config_yaml.h"
#include "testing/full_install_yaml.h"

namespace tessaly::config {
namespace {

// Dereferences the parse result without checking it, so it must only be given text that parses as
// a UUID.
Uuid uuid_of(std::string_view text) { return *Uuid::parse(text); }

// Every golden case uses the same cluster name and server URL, so the written kube_config blocks
// differ only in their auth_method.
KubernetesCluster cluster(KubernetesAuthMethod auth) {
  return KubernetesCluster{"prod", "https://api:6443", std::move(auth)};
}

// Node sets, a token, a passphrase, dns01 with both resolvers, only an admin user.
Config nodes_and_token() {
  // Starts from a default Config; anything not set here keeps its default value in the expected
  // text.
  Config config;
  config.settings.name = "n";
  config.settings.env = "e";
  // The keys go in as b then a and are expected back as b then a, so custom_values keep insertion
  // order rather than being sorted. The tagged value is written with its tag, as `!Ref x`.
  config.settings.custom_values =
      YamlValue::mapping({{YamlValue::text("b"), YamlValue::integer(1)},
                          {YamlValue::text("a"), YamlValue::tagged("!Ref", YamlValue::text("x"))}});
  // The expected harbor block has only url and username, so the password is left out of the
  // output. Its marker text would show in the byte comparison if it were ever written.
  config.settings.harbor = HarborConfig{"harbor.example", "robot", SecretString("never-written")};
  // The passphrase "p w" is expected unquoted, as `private_key_password: p w`.
  config.settings.ssh = SshConfig{"ubuntu", {"~/.ssh/id.pub"}, {"~/.ssh/id"}, SecretString("p w")};
  config.settings.kube_config = cluster(KubernetesAuthMethod{
      KubernetesAuthMethod::ServiceAccountToken{"https://api:6443", SecretString("123")}});
  // An empty hostname is written as '' rather than left out or written as null.
  config.settings.global = GlobalApplicationValues{""};
  config.install_steps = {InstallStep::Vm, InstallStep::K8s, InstallStep::Kubeconfig,
                          InstallStep::Bundle};
  Infrastructure::K8sInstallation k8s;
  KubernetesProvisioningNodeConfig full_node;
  full_node.hostname = "10.0.0.1";
  full_node.ssh_port = 2222;
  full_node.ssh_user = "root";
  full_node.authentication = "/keys/cp";
  // Only the hostname is set, so the expected text lists ssh_port, ssh_user and authentication as
  // null rather than leaving them out.
  KubernetesProvisioningNodeConfig bare_node;
  bare_node.hostname = "cp-2";
  // worker_nodes is never assigned and is expected as `[]`.
  k8s.kuberenetes_cluster.control_plane_nodes = {full_node, bare_node};
  config.infrastructure = Infrastructure{k8s};
  // A default BundleInput gives `bundles_to_install: []` and `values: null`.
  config.products = BundleInput{};
  CertManagerInput::Dns01 dns01;
  dns01.provider = Dns01Provider::Route53;
  dns01.email = "ops@example.com";
  // These go in as secret-key then access-key but are expected as access-key then secret-key, so
  // credentials are written in key order. The numeric-looking secret is expected quoted as
  // '918273645', written as it is rather than masked.
  dns01.credentials = {{"secret-key", "918273645"}, {"access-key", "AKIA"}};
  // Both resolvers are set, and both are expected in the output, route53 first.
  dns01.resolver.route53 = Route53Resolver{"eu-west-1", "Z1"};
  dns01.resolver.rfc2136 = Rfc2136Resolver{"ns1:53", "tsig", "hmac-sha512"};
  // secret_name is never set here, yet the expected text has `cluster-issuer-dns01`, so that is
  // the Dns01 default.
  config.cert_manager = CertManagerInput{dns01};
  // The absent SMTP client is written as `smtpClient: null`, beside the admin user.
  config.platform_core = PlatformCoreApplicationValues{
      std::nullopt, AdminUserValues{"admin", "Ada", "Lovelace", "ada@example.com"}};
  return config;
}

// The exact bytes expected from serialize_config(nodes_and_token()), including the trailing
// newline.
constexpr std::string_view k_nodes_and_token = R"(settings:
  name: n
  env: e
  custom_values:
    b: 1
    a: !Ref x
  harbor:
    url: harbor.example
    username: robot
  ssh:
    user: ubuntu
    public_key:
      path: ~/.ssh/id.pub
    private_key:
      path: ~/.ssh/id
    private_key_password: p w
  kube_config:
    name: prod
    server_url: https://api:6443
    auth_method: !ServiceAccountToken
      server_url: https://api:6443
      token: '123'
  global:
    hostname: ''
install_steps:
- vm
- k8s
- kubeconfig
- bundle
infrastructure:
  type: k8s_installation
  kuberenetes_cluster:
    control_plane_nodes:
    - hostname: 10.0.0.1
      ssh_port: 2222
      ssh_user: root
      authentication: /keys/cp
    - hostname: cp-2
      ssh_port: null
      ssh_user: null
      authentication: null
    worker_nodes: []
products:
  bundles_to_install: []
  values: null
cert_manager:
  type: dns01
  secret_name: cluster-issuer-dns01
  provider: route53
  email: ops@example.com
  credentials:
    access-key: AKIA
    secret-key: '918273645'
  resolver:
    route53:
      region: eu-west-1
      hostedZoneID: Z1
    rfc2136:
      nameserver: ns1:53
      tsigKeyName: tsig
      tsigAlgorithm: hmac-sha512
platform_core:
  smtpClient: null
  admin_user:
    username: admin
    first_name: Ada
    last_name: Lovelace
    email: ada@example.com
)";

// A client certificate, manual certificates, no steps, an SMTP client with a password.
Config certificate_and_manual() {
  // Harbor, ssh, custom_values, global and infrastructure stay unset and are all expected as null.
  Config config;
  config.settings.name = "n";
  config.settings.env = "e";
  config.settings.kube_config = cluster(KubernetesAuthMethod{
      KubernetesAuthMethod::ClientCertificate{"https://api:6443", "/pki/c.pem", "/pki/k.pem"}});
  // An empty step list is written as `[]`, not null.
  config.install_steps = {};
  // The JSON keys go in as b then a but are expected as a then b. The string "2" is expected
  // quoted as '2' so it stays a string when read back.
  config.products = BundleInput{{uuid_of("6ba7b812-9dad-11d1-80b4-00c04fd430c8")},
                                JsonValue::parse(R"({"b": [1, "2"], "a": true})")};
  config.cert_manager = CertManagerInput{CertManagerInput::Manual{"~/c.pem", "~/k.pem"}};
  // The password "true" is expected as 'true', so it reads back as text rather than a boolean.
  // useSsl is written as a plain boolean.
  config.platform_core = PlatformCoreApplicationValues{
      SmtpClientValues{"smtp-secret", "smtp.example", 25, "from@example", "mailer",
                       SecretString("true"), true},
      std::nullopt};
  return config;
}

// The expected text for certificate_and_manual(). Every optional section left unset appears as
// `null`.
constexpr std::string_view k_certificate_and_manual = R"(settings:
  name: n
  env: e
  custom_values: null
  harbor: null
  ssh: null
  kube_config:
    name: prod
    server_url: https://api:6443
    auth_method: !ClientCertificate
      server_url: https://api:6443
      client_cert: /pki/c.pem
      client_key: /pki/k.pem
  global: null
install_steps: []
infrastructure: null
products:
  bundles_to_install:
  - 6ba7b812-9dad-11d1-80b4-00c04fd430c8
  values:
    a: true
    b:
    - 1
    - '2'
cert_manager:
  type: manual
  cert_path: ~/c.pem
  key_path: ~/k.pem
platform_core:
  smtpClient:
    existingSecret: smtp-secret
    host: smtp.example
    port: 25
    from: from@example
    username: mailer
    password: 'true'
    useSsl: true
  admin_user: null
)";

// A kubeconfig file with a context, http01, a full install with its sizing.
Config kubeconfig_and_http01() {
  Config config;
  config.settings.name = "n";
  config.settings.env = "e";
  // The third member is null and does not appear among the written keys, which are only path and
  // context.
  config.settings.kube_config = cluster(KubernetesAuthMethod{
      KubernetesAuthMethod::KubeconfigFile{"/root/.kube/config", "admin@prod", nullptr}});
  config.install_steps = {InstallStep::Vm};
  Infrastructure::FullInstall full;
  // The counts 1 and 0 and the name "edge" must match the arguments given to full_install_yaml in
  // the expected text.
  full.vm_config = VMConfig{1, 0, "small", "large", "edge"};
  // The URL and UUIDs come from the same shared constants the helper uses, so its text matches
  // this configuration.
  full.provider_credentials.openstack = {tessaly::testing::k_cloud_auth_url,
                                         "admin",
                                         SecretString("never-written"),
                                         "Default",
                                         "tenant",
                                         "net",
                                         uuid_of(tessaly::testing::k_cloud_network_uuid),
                                         uuid_of(tessaly::testing::k_cloud_image_uuid)};
  config.infrastructure = Infrastructure{full};
  config.cert_manager = CertManagerInput{CertManagerInput::Http01{"a@b.c"}};
  return config;
}

// A std::string rather than constexpr, because it is built by concatenating the helper's result at
// run time.
const std::string k_kubeconfig_and_http01 = R"(settings:
  name: n
  env: e
  custom_values: null
  harbor: null
  ssh: null
  kube_config:
    name: prod
    server_url: https://api:6443
    auth_method: !KubeconfigFile
      path: /root/.kube/config
      context: admin@prod
  global: null
install_steps:
- vm
)" + tessaly::testing::full_install_yaml(1, 0, "edge") +
                                            R"(products: null
cert_manager:
  type: http01
  email: a@b.c
platform_core: null
)";

// Nothing but the defaults; dns01 without credentials or resolvers.
Config defaults_and_empty_dns01() {
  // Only cert_manager is set, so the expected text shows every other default.
  Config config;
  // An empty Dns01 gives provider cloudflare, email '', credentials `{}` and resolver `{}`, plus
  // the default secret_name.
  config.cert_manager = CertManagerInput{CertManagerInput::Dns01{}};
  return config;
}

constexpr std::string_view k_defaults_and_empty_dns01 = R"(settings:
  name: ''
  env: ''
  custom_values: null
  harbor: null
  ssh: null
  kube_config: null
  global: null
install_steps: []
infrastructure: null
products: null
cert_manager:
  type: dns01
  secret_name: cluster-issuer-dns01
  provider: cloudflare
  email: ''
  credentials: {}
  resolver: {}
platform_core: null
)";

// For each case, writing must succeed and match the expected bytes exactly, and the expected text
// must read back with no unknown keys.
TEST(ConfigGolden, WrittenBytes) {
  const struct {
    std::string_view name;
    Config config;
    std::string_view expected;
  } cases[] = {
      {"nodes and token", nodes_and_token(), k_nodes_and_token},
      {"certificate and manual", certificate_and_manual(), k_certificate_and_manual},
      {"kubeconfig and http01", kubeconfig_and_http01(), k_kubeconfig_and_http01},
      {"defaults and empty dns01", defaults_and_empty_dns01(), k_defaults_and_empty_dns01},
  };
  for (const auto& c : cases) {
    // If writing fails, the ASSERT stops this test and streams the error chain.
    const Result<std::string> text = serialize_config(c.config);
    ASSERT_TRUE(text) << c.name << ": " << text.error().chain();
    EXPECT_EQ(*text, c.expected) << c.name;
    // Every key written is one the reader knows.
    std::vector<yaml::UnknownKey> unknown;
    // This overload also collects the keys the reader ignored, each with its path.
    ASSERT_TRUE(config_from_yaml_str(c.expected, unknown)) << c.name;
    // gtest streams the message only when the check fails, so front() is reached only when unknown
    // is not empty.
    EXPECT_TRUE(unknown.empty()) << c.name << ": " << unknown.front().path << " "
                                 << unknown.front().key;
  }
}

}  // namespace
}  // namespace tessaly::config

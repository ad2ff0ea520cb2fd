// Writing: the text reads back to an equal configuration, writes again to the same text, keeps
// every key in its order and never holds the two passwords.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "../test_support.h"
#include "commons/config/yaml/config_yaml.h"

namespace tessaly::config {
namespace {

using testing::ScopedEnv;

// Dereferences the parse result without checking it, so every text passed here must be a valid
// UUID.
Uuid uuid(std::string_view text) { return *Uuid::parse(text); }

// Float extremes (the smallest subnormal, negative zero, both infinities, NaN), a tagged mapping
// holding a multi-line text and a negative integer, a digit-only text, non-ASCII text and a null,
// under keys in non-alphabetical order so the round trip also checks that key order is kept.
YamlValue custom_values() {
  YamlValue::Sequence floats;
  for (double f :
       {1.0, 1e100, 5e-324, -0.0, std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    floats.push_back(YamlValue::floating(f));
  }
  YamlValue tagged = YamlValue::tagged(
      "!Secret", YamlValue::mapping({{YamlValue::text("k"), YamlValue::text("multi\nline\n")},
                                     {YamlValue::text("n"), YamlValue::integer(-42)}}));
  return YamlValue::mapping({{YamlValue::text("zeta"), YamlValue::sequence(std::move(floats))},
                             {YamlValue::text("alpha"), std::move(tagged)},
                             {YamlValue::text("text"), YamlValue::text("123")},
                             {YamlValue::text("unicode"), YamlValue::text("é ✓")},
                             {YamlValue::text("none"), YamlValue::null()}});
}

// With a port, ssh_user and authentication are filled too; without one, all three stay absent, so
// both shapes of a node get written.
KubernetesProvisioningNodeConfig node(std::string host, std::optional<std::uint16_t> port) {
  KubernetesProvisioningNodeConfig out;
  out.hostname = std::move(host);
  out.ssh_port = port;
  if (port) {
    out.ssh_user = "root";
    out.authentication = "~/.ssh/node";
  }
  return out;
}

// Every section and variant that one configuration can hold at once.
Config maximal(int variant) {
  // variant 0 selects a kubeconfig file, a full install and Dns01; 1 selects a service-account
  // token, a Kubernetes installation and Http01; 2 selects a client certificate, a Kubernetes
  // installation and manual certificates.
  Config config;
  config.settings.name = "prod";
  config.settings.env = "multi\nline";
  config.settings.custom_values = custom_values();
  // The harbor and cloud passwords stay empty because writing leaves them out, so any other value
  // would not read back equal.
  config.settings.harbor = HarborConfig{"harbor.example", "", SecretString("")};
  // The ssh password "p: w" looks like a mapping entry and must come back as one text.
  config.settings.ssh = SshConfig{"ubuntu", {"~/.ssh/id.pub"}, {"/k/id"}, SecretString("p: w")};
  config.settings.global = GlobalApplicationValues{"example.com"};
  KubernetesAuthMethod auth;
  if (variant == 0) {
    auth.value = KubernetesAuthMethod::KubeconfigFile{"/kube/config", std::nullopt, nullptr};
  } else if (variant == 1) {
    auth.value = KubernetesAuthMethod::ServiceAccountToken{"https://a", SecretString("tok")};
  } else {
    auth.value = KubernetesAuthMethod::ClientCertificate{"https://a", "c.pem", "k.pem"};
  }
  config.settings.kube_config = KubernetesCluster{"", "https://s", auth};
  config.install_steps = {InstallStep::Bundle, InstallStep::Vm};
  Infrastructure infrastructure;
  if (variant == 0) {
    Infrastructure::FullInstall full;
    // 0 replaces the default master count of 3, so the default cannot pass for the written value.
    full.vm_config.master_count = 0;
    full.provider_credentials.openstack = {"https://keystone",
                                           "admin",
                                           SecretString(),
                                           "Default",
                                           "tenant",
                                           "net",
                                           uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8"),
                                           uuid("6ba7b811-9dad-11d1-80b4-00c04fd430c8")};
    infrastructure.value = full;
  } else {
    Infrastructure::K8sInstallation k8s;
    k8s.kuberenetes_cluster.control_plane_nodes = {node("10.0.0.1", 22), node("cp2", std::nullopt)};
    k8s.kuberenetes_cluster.worker_nodes = {node("w1", 65535)};
    infrastructure.value = k8s;
  }
  config.infrastructure = infrastructure;
  BundleInput products;
  // The same bundle id is listed twice, and the round trip must keep the list as it stands.
  products.bundles_to_install = {uuid("6ba7b812-9dad-11d1-80b4-00c04fd430c8"),
                                 uuid("6ba7b812-9dad-11d1-80b4-00c04fd430c8")};
  // Keys b before a test that order is kept, and the big value is the largest unsigned 64-bit
  // integer, beyond the signed 64-bit range.
  products.values = JsonValue::parse(
      R"({"b": [1, -2, 1.5, true, null, "x"], "a": {"nested": "123"}, "big": 18446744073709551615})");
  config.products = products;
  CertManagerInput cert_manager;
  if (variant == 0) {
    CertManagerInput::Dns01 dns01;
    dns01.provider = Dns01Provider::Rfc2136;
    // Credentials in non-alphabetical order, with "true" kept as text.
    dns01.credentials = {{"b", "2"}, {"a", "true"}};
    dns01.resolver.route53 = Route53Resolver{"eu", ""};
    dns01.resolver.rfc2136 = Rfc2136Resolver{"ns", "key", "hmac-sha256"};
    cert_manager.value = dns01;
  } else if (variant == 1) {
    cert_manager.value = CertManagerInput::Http01{"a@b.c"};
  } else {
    cert_manager.value = CertManagerInput::Manual{"~/cert.pem", "~/key.pem"};
  }
  config.cert_manager = cert_manager;
  // A port of 0 and the number-shaped password "123" must both survive the round trip.
  config.platform_core = PlatformCoreApplicationValues{
      SmtpClientValues{"", "smtp", 0, "from@x", "u", SecretString("123"), true},
      AdminUserValues{"admin", "A", "B", "a@b.c"}};
  return config;
}

TEST(ConfigWriting, RoundTrip) {
  // Both password variables are unset so reading back fills no password from the environment and
  // equality holds.
  ScopedEnv harbor("INSTALLER_HARBOR_PASSWORD", std::nullopt);
  ScopedEnv cloud("VIRTUOZZO_PASSWORD", std::nullopt);
  for (int variant = 0; variant < 3; ++variant) {
    const Config config = maximal(variant);
    const Result<std::string> text = serialize_config(config);
    ASSERT_TRUE(text) << text.error().chain();
    const Result<Config> back = config_from_yaml_str(*text);
    ASSERT_TRUE(back) << back.error().chain() << "\n" << *text;
    // The text read back must equal the configuration, and writing it again must give the same
    // text.
    EXPECT_EQ(*back, config) << *text;
    EXPECT_EQ(serialize_config(*back).value(), *text);
  }
}

TEST(ConfigWriting, TrickyTexts) {
  // Texts that a YAML reader could take for a number, a boolean, null or infinity, or that carry
  // line breaks, a leading space, list, mapping or comment markers, non-ASCII or a tab.
  const char* texts[] = {"",      "123",   "true", "True", "~",   "null",  "0x1F", "0o7",  "+5",
                         "-5",    "010",   "1.5",  ".5",   "1e5", "1e400", ".inf", "a\nb", "a\r\nb",
                         "a \nb", " lead", "- x",  "k: v", "#c",  "é",     "\t"};
  for (const char* text : texts) {
    Config config;
    config.settings.name = text;
    CertManagerInput::Dns01 dns01;
    dns01.email = text;
    // The same text is used as both key and value, so keys are checked as well as values.
    dns01.credentials = {{text, text}};
    config.cert_manager = CertManagerInput{dns01};
    config.settings.custom_values = YamlValue::text(text);
    const Result<std::string> written = serialize_config(config);
    ASSERT_TRUE(written) << text;
    const Result<Config> back = config_from_yaml_str(*written);
    ASSERT_TRUE(back) << ::testing::PrintToString(std::string(text)) << ": " << back.error().chain()
                      << "\n"
                      << *written;
    EXPECT_EQ(back->settings.name, text);
    EXPECT_EQ(back->cert_manager, config.cert_manager) << *written;
    // A non-null as_text shows the custom value came back as a text, not as a number, boolean or
    // null.
    ASSERT_NE(back->settings.custom_values->as_text(), nullptr) << *written;
    EXPECT_EQ(*back->settings.custom_values->as_text(), text) << *written;
  }
}

// Digit-only texts, and every other text a YAML 1.1 or 1.2 reader takes for a number, are
// written quoted (kubectl's YAML 1.1 reader reads a plain 0123 as 83); they read back unchanged.
TEST(ConfigWriting, NumberShapedTextsAreQuoted) {
  for (const std::string text :
       {"0123", "0", "123", "0x1F", "1e3", "0o17", "+1", "1_000", ".5", "007"}) {
    Config config;
    config.settings.name = text;
    config.platform_core = PlatformCoreApplicationValues{};
    config.platform_core->smtp_client = SmtpClientValues{};
    config.platform_core->smtp_client->password = SecretString(text);
    const Result<std::string> written = serialize_config(config);
    ASSERT_TRUE(written) << text;
    // Checks the exact quoted line at its indentation: two spaces under settings and four under
    // platform_core.smtp_client, whose password, unlike the harbor and cloud ones, is written.
    EXPECT_NE(written->find("  name: '" + text + "'\n"), std::string::npos) << *written;
    EXPECT_NE(written->find("    password: '" + text + "'\n"), std::string::npos) << *written;
    const Result<Config> back = config_from_yaml_str(*written);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(back->settings.name, text);
    EXPECT_EQ(back->platform_core->smtp_client->password.reveal(), text);
  }
}

// The expected text shows that absent sections are written as null, install steps come out as vm
// then kubeconfig though set up the other way round, the upper-case UUID is written lower-case,
// the cloud password is left out, and unset fields take their defaults (virtuozzo, the VM counts
// and flavors, port 587).
TEST(ConfigWriting, Golden) {
  Config config;
  config.settings.name = "";
  config.settings.env = "dev";
  config.settings.ssh = SshConfig{"u", {"a.pub"}, {"a"}, std::nullopt};
  config.settings.kube_config = KubernetesCluster{
      "c", "https://s", {KubernetesAuthMethod::KubeconfigFile{"/k", std::nullopt, nullptr}}};
  config.install_steps = {InstallStep::Kubeconfig, InstallStep::Vm};
  Infrastructure::FullInstall full;
  full.provider_credentials.openstack.network_uuid = uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  full.provider_credentials.openstack.image_uuid = uuid("6BA7B811-9DAD-11D1-80B4-00C04FD430C8");
  full.provider_credentials.openstack.password = SecretString("cloud-secret");
  config.infrastructure = Infrastructure{full};
  config.platform_core = PlatformCoreApplicationValues{SmtpClientValues{}, std::nullopt};
  EXPECT_EQ(serialize_config(config).value(),
            R"(settings:
  name: ''
  env: dev
  custom_values: null
  harbor: null
  ssh:
    user: u
    public_key:
      path: a.pub
    private_key:
      path: a
  kube_config:
    name: c
    server_url: https://s
    auth_method: !KubeconfigFile
      path: /k
      context: null
  global: null
install_steps:
- vm
- kubeconfig
infrastructure:
  type: full_install
  vm_config:
    master_count: 3
    worker_count: 2
    master_flavor: va-2-8
    worker_flavor: va-8-16
    vm_name_prefix: k8s
  provider_credentials:
    provider: virtuozzo
    auth_url: ''
    username: ''
    domain_name: ''
    tenant_name: ''
    network_name: ''
    network_uuid: 6ba7b810-9dad-11d1-80b4-00c04fd430c8
    image_uuid: 6ba7b811-9dad-11d1-80b4-00c04fd430c8
products: null
cert_manager: null
platform_core:
  smtpClient:
    existingSecret: ''
    host: ''
    port: 587
    from: ''
    username: ''
    password: ''
    useSsl: false
  admin_user: null
)");
}

// Both passwords get distinctive values that the written text is then searched for.
TEST(ConfigWriting, PasswordsNeverWritten) {
  Config config = maximal(0);
  config.settings.harbor->password = SecretString("harbor-secret-1");
  std::get<Infrastructure::FullInstall>(config.infrastructure->value)
      .provider_credentials.openstack.password = SecretString("cloud-secret-2");
  const std::string text = serialize_config(config).value();
  EXPECT_EQ(text.find("harbor-secret-1"), std::string::npos);
  EXPECT_EQ(text.find("cloud-secret-2"), std::string::npos);
}

// Invalid UTF-8 in a path gives an error with no location, while in a text the error names the key
// path, here settings.env.
TEST(ConfigWriting, InvalidUtf8) {
  Config path_config;
  path_config.settings.ssh = SshConfig{"u", {"a\xff"}, {"b"}, std::nullopt};
  EXPECT_EQ(serialize_config(path_config).error().chain(),
            "path contains invalid UTF-8 characters");
  Config text_config;
  text_config.settings.env = "e\xff";
  EXPECT_EQ(serialize_config(text_config).error().chain(),
            "text contains invalid UTF-8 characters at 'settings.env'");
}

}  // namespace
}  // namespace tessaly::config

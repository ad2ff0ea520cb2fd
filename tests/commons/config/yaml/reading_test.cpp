// Reading errors: each malformed configuration gives one error text with its path and position.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "commons/config/yaml/config_yaml.h"

namespace tessaly::config {
namespace {

// One reading case: a label for the failure message, the input text, and either the exact error
// chain or "ok".
struct ErrorCase {
  std::string_view name;
  std::string_view yaml;
  std::string_view error;
};

// Returns "ok" for any text that reads, and the full error chain otherwise. Cases that must
// succeed therefore expect "ok".
std::string error_of(std::string_view yaml) {
  const Result<Config> config = config_from_yaml_str(yaml);
  return config ? "ok" : config.error().chain();
}

// Runs every case and keeps going after a mismatch, printing the case name and its input.
void check(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(error_of(c.yaml), c.error) << c.name << ":\n" << c.yaml;
  }
}

constexpr std::string_view k_settings_only = "settings: {name: n, env: e}\n";

// Concatenates n copies. For n <= 0 it returns an empty string.
std::string repeat(std::string_view text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// Puts the minimal settings line before rest.
std::string with(std::string_view rest) { return std::string(k_settings_only) + std::string(rest); }

TEST(ConfigReading, RootAndSyntax) {
  check({
      {"empty text", "", "missing field `settings`"},
      {"comment only", "# c\n", "missing field `settings` at line 2 column 1"},
      {"document start only", "---\n", "missing field `settings` at line 2 column 1"},
      {"settings without name", "settings:\n  env: b\n",
       "settings: missing field `name` at line 2 column 3"},
      {"root sequence", "- a\n", "invalid type: sequence, expected struct Config"},
      {"root scalar", "abc\n", "invalid type: string \"abc\", expected struct Config"},
      {"other case key", "Settings: {name: n, env: e}\n", "missing field `settings`"},
      {"syntax", "x: ]",
       "did not find expected node content at line 1 column 4, while parsing a block node"},
      {"duplicate root key", "settings: {name: n, env: e}\nsettings: {name: n, env: e}\n",
       "duplicate field `settings`"},
  });
}

TEST(ConfigReading, Precedence) {
  check({
      {"reading error before a later syntax error", "settings: 5\nx: ]\n",
       "settings: invalid type: integer `5`, expected struct Settings at line 1 column 11"},
      {"syntax error after a complete configuration", with("x: ]\n"),
       "did not find expected node content at line 2 column 4, while parsing a block node"},
      {"two documents", with("---\n"),
       "deserializing from YAML containing more than one document is not supported"},
      {"control character", "settings: {name: \x01}",
       "control characters are not allowed at position 17"},
  });
}

// In the first case the unknown keys x and y do not stop reading, and the error points at `VM`.
// "install_steps: [" is 16 columns and `vm, ` takes 17 to 20, so VM is at column 21. A step may
// also be written as a tag with empty or null content.
TEST(ConfigReading, InstallSteps) {
  check({
      {"wrong case", "settings: {name: n, env: e}\nx: 1\ny: 2\ninstall_steps: [vm, VM]\n",
       "install_steps[1]: unknown variant `VM`, expected one of `vm`, `k8s`, `kubeconfig`, "
       "`bundle` at line 4 column 21"},
      {"null", with("install_steps: ~\n"),
       "install_steps: invalid type: unit value, expected a sequence at line 2 column 16"},
      {"wrapper map", with("install_steps: [{vm: ~}]\n"),
       "install_steps[0]: invalid type: map, expected a YAML tag starting with '!' at line 2 "
       "column 17"},
      {"tag on empty", with("install_steps: [!vm , !k8s ~]\n"), "ok"},
  });
}

// Auth errors are placed at the auth_method value, column 80. That includes a missing field inside
// it and a duplicate ca_cert. A bad value in one of its fields, such as path or ca_cert, is placed
// at that value instead (columns 103 and 155). The variant must be a tag whose case matches
// exactly. A null ca_cert is accepted.
TEST(ConfigReading, SettingsAndClusterAccess) {
  check({
      {"public key as text",
       "settings:\n  name: n\n  env: e\n  ssh: {user: u, public_key: k, private_key: {path: p}}\n",
       "settings.ssh.public_key: invalid type: string \"k\", expected struct PublicKeyConfig at "
       "line 4 column 30"},
      {"harbor missing username", "settings: {name: n, env: e, harbor: {url: h}}\n",
       "settings.harbor: missing field `username` at line 1 column 37"},
      {"kube_config empty mapping", "settings: {name: n, env: e, kube_config: {}}\n",
       "settings.kube_config: missing field `name` at line 1 column 42"},
      {"kube_config text", "settings: {name: n, env: e, kube_config: x}\n",
       "settings.kube_config: invalid type: string \"x\", expected struct KubernetesCluster at "
       "line "
       "1 column 42"},
      {"auth null",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, auth_method: ~}}\n",
       "settings.kube_config.auth_method: unknown variant `~`, expected one of `KubeconfigFile`, "
       "`ServiceAccountToken`, `ClientCertificate` at line 1 column 80"},
      {"auth wrapper",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: {KubeconfigFile: {path: p}}}}\n",
       "settings.kube_config.auth_method: invalid type: map, expected a YAML tag starting with '!' "
       "at line 1 column 80"},
      {"auth bare name",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: KubeconfigFile}}\n",
       "settings.kube_config.auth_method: invalid type: unit variant, expected struct variant at "
       "line 1 column 80"},
      {"auth tag case",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !kubeconfigFile {path: p}}}\n",
       "settings.kube_config.auth_method: unknown variant `kubeconfigFile`, expected one of "
       "`KubeconfigFile`, `ServiceAccountToken`, `ClientCertificate` at line 1 column 80"},
      {"auth tag empty",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !KubeconfigFile }}\n",
       "settings.kube_config.auth_method: missing field `path` at line 1 column 80"},
      {"auth tagged scalar",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !ServiceAccountToken x}}\n",
       "settings.kube_config.auth_method: invalid type: string \"x\", expected struct variant "
       "KubernetesAuthMethod::ServiceAccountToken at line 1 column 80"},
      {"path as map",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !KubeconfigFile {path: {}}}}\n",
       "settings.kube_config.auth_method.path: invalid type: map, expected path string at line 1 "
       "column 103"},
      {"ca_cert null",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !ServiceAccountToken {server_url: s, token: t, ca_cert: ~}}}\n",
       "ok"},
      {"ca_cert as list",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !ClientCertificate {server_url: s, client_cert: c, client_key: k, "
       "ca_cert: [x]}}}\n",
       "settings.kube_config.auth_method.ca_cert: invalid type: sequence, expected a string at "
       "line 1 column 155"},
      {"ca_cert twice",
       "settings: {name: n, env: e, kube_config: {name: a, server_url: s, "
       "auth_method: !ServiceAccountToken {server_url: s, token: t, ca_cert: a, ca_cert: b}}}\n",
       "settings.kube_config.auth_method: duplicate field `ca_cert` at line 1 column 80"},
  });
}

// A value that is not a mapping, a missing type or an unknown type is reported with the
// infrastructure path. `type: 0` is read as the name `0`, not as an index. For
// provider_credentials, an integer is taken as a variant index and only index 0 exists. The
// sequence forms are read by position: a node takes four elements, so five fail.
TEST(ConfigReading, Infrastructure) {
  check({
      {"scalar", with("infrastructure: 5\n"),
       "infrastructure: invalid type: integer `5`, expected internally tagged enum Infrastructure "
       "at line 2 column 17"},
      {"local tag", with("infrastructure: !x {type: k8s_installation}\n"),
       "infrastructure: invalid type: enum, expected internally tagged enum Infrastructure at line "
       "2 column 17"},
      {"no type", with("infrastructure: {}\n"),
       "infrastructure: missing field `type` at line 2 column 17"},
      {"type as number", with("infrastructure: {type: 0}\n"),
       "infrastructure.type: unknown variant `0`, expected `full_install` or `k8s_installation` at "
       "line 2 column 24"},
      // Second-stage errors, read from the buffered section: no path, the position of the mapping
      // or value at fault (a missing key at the start of the mapping that lacks it).
      {"misspelled key", with("infrastructure: {type: k8s_installation, kubernetes_cluster: {}}\n"),
       "missing field `kuberenetes_cluster` at line 2 column 17"},
      {"after a comment line", "# c\n" + with("infrastructure: {type: full_install}\n"),
       "missing field `vm_config` at line 3 column 17"},
      {"null vm_config", with("infrastructure: {type: full_install, vm_config: ~}\n"),
       "invalid type: unit value, expected struct VMConfig at line 2 column 49"},
      {"negative count",
       with("infrastructure: {type: full_install, vm_config: {master_count: -1}}\n"),
       "invalid value: integer `-1`, expected usize at line 2 column 64"},
      {"quoted count",
       with("infrastructure: {type: full_install, vm_config: {master_count: '3'}}\n"),
       "invalid type: string \"3\", expected usize at line 2 column 64"},
      {"empty flavor", with("infrastructure: {type: full_install, vm_config: {master_flavor: }}\n"),
       "invalid type: unit value, expected a string at line 2 column 65"},
      {"provider capitals",
       with("infrastructure: {type: full_install, vm_config: {}, provider_credentials: "
            "{provider: OpenStack}}\n"),
       "unknown variant `OpenStack`, expected `openstack` or `virtuozzo` at line 2 column 86"},
      {"provider index 1",
       with("infrastructure: {type: full_install, vm_config: {}, provider_credentials: "
            "{provider: 1}}\n"),
       "invalid value: integer `1`, expected variant index 0 <= i < 1 at line 2 column 86"},
      {"openstack short",
       with("infrastructure: {type: full_install, vm_config: {}, provider_credentials: "
            "[openstack, a]}\n"),
       "invalid length 1, expected struct OpenStackConfig with 7 elements at line 2 column 75"},
      {"hostname number",
       with("infrastructure: {type: k8s_installation, kuberenetes_cluster: "
            "{worker_nodes: [{hostname: 5}]}}\n"),
       "invalid type: integer `5`, expected a string at line 2 column 90"},
      {"port too large",
       with("infrastructure: {type: k8s_installation, kuberenetes_cluster: "
            "{worker_nodes: [{hostname: h, ssh_port: 65536}]}}\n"),
       "invalid value: integer `65536`, expected u16 at line 2 column 103"},
      {"port negative",
       with("infrastructure: {type: k8s_installation, kuberenetes_cluster: "
            "{worker_nodes: [{hostname: h, ssh_port: -1}]}}\n"),
       "invalid value: integer `-1`, expected u16 at line 2 column 103"},
      {"node surplus", with("infrastructure: [k8s_installation, [[[h, 22, u, k, x]], []]]\n"),
       "invalid length 5, expected 4 elements in sequence at line 2 column 38"},
      {"tag in buffer", with("infrastructure: {type: k8s_installation, x: !t 1}\n"),
       "infrastructure.x: untagged and internally tagged enums do not support enum input at line 2 "
       "column 45"},
      {"boolean key in buffer", with("infrastructure: {type: k8s_installation, true: 1}\n"),
       "invalid type: boolean `true`, expected field identifier at line 2 column 42"},
  });
}

// An error inside `infrastructure` is placed at the mapping or value it concerns, whatever comes
// before the first key: a comment, a blank line, or nothing.
TEST(ConfigReading, InfrastructurePositions) {
  // Must read successfully on its own, which is checked next. Each edit below then breaks exactly
  // one thing.
  const std::string full_install =
      "settings: {name: n, env: e}\n"
      "infrastructure:\n"
      "  type: full_install\n"
      "  vm_config:\n"
      "    master_count: 3\n"
      "  provider_credentials:\n"
      "    provider: openstack\n"
      "    auth_url: https://keystone.example:5000/v3\n"
      "    username: u\n"
      "    domain_name: d\n"
      "    tenant_name: t\n"
      "    network_name: net\n"
      "    network_uuid: 1b5f2731-4435-4514-8a24-0701e30d1206\n"
      "    image_uuid: bf7a187b-558a-40db-b958-7d3203036d6b\n";
  ASSERT_EQ(error_of(full_install), "ok");
  // Replaces the first occurrence of from. from must be present, since a missing one leaves find
  // at npos and replace then throws.
  const auto edited = [&](std::string_view from, std::string_view to) {
    std::string out = full_install;
    out.replace(out.find(from), from.size(), to);
    return out;
  };
  const std::string no_auth_url = edited("    auth_url: https://keystone.example:5000/v3\n", "");
  const std::string text_count = edited("master_count: 3", "master_count: abc");
  const std::string unknown_type = edited("type: full_install", "type: full");
  const std::string no_type = edited("  type: full_install\n", "");
  // A leading comment or blank line shifts every expected line by one and leaves every column
  // unchanged.
  const std::string comment = "# the cloud cluster\n";
  const std::string blank = "\n";
  check({
      {"comment, auth_url missing", comment + no_auth_url,
       "missing field `auth_url` at line 8 column 5"},
      {"comment, master_count a text", comment + text_count,
       "invalid type: string \"abc\", expected usize at line 6 column 19"},
      {"comment, unknown type", comment + unknown_type,
       "infrastructure.type: unknown variant `full`, expected `full_install` or "
       "`k8s_installation` at line 4 column 9"},
      {"comment, type missing", comment + no_type,
       "infrastructure: missing field `type` at line 4 column 3"},
      {"blank line, auth_url missing", blank + no_auth_url,
       "missing field `auth_url` at line 8 column 5"},
      {"blank line, master_count a text", blank + text_count,
       "invalid type: string \"abc\", expected usize at line 6 column 19"},
      {"blank line, unknown type", blank + unknown_type,
       "infrastructure.type: unknown variant `full`, expected `full_install` or "
       "`k8s_installation` at line 4 column 9"},
      {"blank line, type missing", blank + no_type,
       "infrastructure: missing field `type` at line 4 column 3"},
      {"first key on line 1, auth_url missing", no_auth_url,
       "missing field `auth_url` at line 7 column 5"},
      {"first key on line 1, master_count a text", text_count,
       "invalid type: string \"abc\", expected usize at line 5 column 19"},
      {"first key on line 1, unknown type", unknown_type,
       "infrastructure.type: unknown variant `full`, expected `full_install` or "
       "`k8s_installation` at line 3 column 9"},
      {"first key on line 1, type missing", no_type,
       "infrastructure: missing field `type` at line 3 column 3"},
  });
}

// Every error here carries only the cert_manager path, however deep the fault is. The position
// still points at the value at fault: after "cert_manager: {type: " the type value is at column
// 22. An integer type is read as a variant index 0 to 2, while the quoted '2' is read as a name.
// The integer key 0 in the resolver counts as route53, so the later route53 key is reported as a
// duplicate.
TEST(ConfigReading, CertManager) {
  check({
      {"sequence", with("cert_manager: []\n"),
       "cert_manager: invalid type: sequence, expected struct CertManagerInput at line 2 column "
       "15"},
      {"empty mapping", with("cert_manager: {}\n"),
       "cert_manager: missing field `type` at line 2 column 15"},
      {"type 3", with("cert_manager: {type: 3}\n"),
       "cert_manager: invalid value: integer `3`, expected variant index 0 <= i < 3 at line 2 "
       "column 22"},
      {"type quoted 2", with("cert_manager: {type: '2'}\n"),
       "cert_manager: unknown variant `2`, expected one of `manual`, `http01`, `dns01` at line 2 "
       "column 22"},
      {"http01 without email", with("cert_manager: {type: http01}\n"),
       "cert_manager: missing field `email` at line 2 column 15"},
      {"null secret_name",
       with("cert_manager: {type: dns01, provider: cloudflare, secret_name: ~}\n"),
       "cert_manager: invalid type: unit value, expected a string at line 2 column 64"},
      {"provider number", with("cert_manager: {type: dns01, provider: 1}\n"),
       "cert_manager: invalid type: integer `1`, expected string or map at line 2 column 39"},
      {"provider capitals", with("cert_manager: {type: dns01, provider: Route53}\n"),
       "cert_manager: unknown variant `Route53`, expected one of `cloudflare`, `route53`, "
       "`digitalocean`, `hetzner`, `rfc2136` at line 2 column 39"},
      {"provider with body", with("cert_manager: {type: dns01, provider: {route53: 1}}\n"),
       "cert_manager: invalid type: integer `1`, expected unit at line 2 column 49"},
      {"credential number",
       with("cert_manager: {type: dns01, provider: hetzner, credentials: {k: 5}}\n"),
       "cert_manager: invalid type: integer, expected a string at line 2 column 65"},
      {"credentials null", with("cert_manager: {type: dns01, provider: hetzner, credentials: }\n"),
       "cert_manager: invalid type: unit value, expected a map at line 2 column 61"},
      {"resolver empty", with("cert_manager: {type: dns01, provider: hetzner, resolver: }\n"),
       "cert_manager: invalid type: unit value, expected struct Dns01Resolver at line 2 column 58"},
      {"rfc2136 missing",
       with("cert_manager: {type: dns01, provider: rfc2136, resolver: "
            "{rfc2136: {nameserver: n}}}\n"),
       "cert_manager: missing field `tsigKeyName` at line 2 column 68"},
      {"route53 positional empty",
       with("cert_manager: {type: dns01, provider: route53, resolver: "
            "{route53: []}}\n"),
       "cert_manager: invalid length 0, expected struct Route53Resolver with 2 elements at line 2 "
       "column 68"},
      {"integer key in resolver",
       with("cert_manager: {type: dns01, provider: route53, resolver: "
            "{0: {region: r}, route53: {region: r}}}\n"),
       "cert_manager: duplicate field `route53` at line 2 column 58"},
      {"collection key", with("cert_manager: {type: manual, [a]: b}\n"),
       "cert_manager: invalid type: sequence, expected field identifier at line 2 column 30"},
  });
}

// A secret of the wrong type is named by its kind, never shown: every secret field with values
// whose text is the secret 918273645.
TEST(ConfigReading, SecretsNeverShown) {
  const auto ssh = [](std::string_view password) {
    return "settings:\n  name: n\n  env: e\n  ssh:\n    user: u\n    public_key: {path: a}\n"
           "    private_key: {path: b}\n    private_key_password: " +
           std::string(password) + "\n";
  };
  const auto token = [](std::string_view value) {
    return "settings: {name: n, env: e, kube_config: {name: a, server_url: s, auth_method: "
           "!ServiceAccountToken {server_url: s, token: " +
           std::string(value) + "}}}\n";
  };
  const auto smtp = [](std::string_view password) {
    return with("platform_core:\n  smtpClient:\n    password: " + std::string(password) + "\n");
  };
  // The credential value is the only thing varied. Its position is the same for every dns01 case.
  const auto dns01 = [](std::string_view credential) {
    return with("cert_manager: {type: dns01, provider: hetzner, credentials: {api-key: " +
                std::string(credential) + "}}\n");
  };
  // Shared by every dns01 case, whose credential value always starts at this position.
  const std::string at_dns01 = " at line 2 column 71";
  const struct {
    std::string_view name;
    std::string yaml;
    std::string error;
  } cases[] = {
      {"dns01 integer", dns01("918273645"),
       "cert_manager: invalid type: integer, expected a string" + at_dns01},
      {"dns01 negative integer", dns01("-918273645"),
       "cert_manager: invalid type: integer, expected a string" + at_dns01},
      {"dns01 float", dns01("918273645.5"),
       "cert_manager: invalid type: floating point, expected a string" + at_dns01},
      {"dns01 boolean", dns01("true"),
       "cert_manager: invalid type: boolean, expected a string" + at_dns01},
      {"dns01 null", dns01("~"),
       "cert_manager: invalid type: unit value, expected a string" + at_dns01},
      {"dns01 sequence", dns01("[918273645]"),
       "cert_manager: invalid type: sequence, expected a string" + at_dns01},
      {"dns01 quoted", dns01("'918273645'"), "ok"},
      {"dns01 integer tag", dns01("!!int x918273645"),
       "cert_manager.credentials.api-key: invalid value: string, expected an integer at line 2 "
       "column 71"},
      {"passphrase null tag", ssh("!!null 918273645"),
       "settings.ssh.private_key_password: invalid value: string, expected null at line 8 column "
       "27"},
      {"passphrase map", ssh("{918273645: x}"),
       "settings.ssh.private_key_password: invalid type: map, expected a string at line 8 column "
       "27"},
      {"passphrase plain integer", ssh("918273645"), "ok"},
      {"token sequence", token("[918273645]"),
       "settings.kube_config.auth_method.token: invalid type: sequence, expected a string at line "
       "1 column 124"},
      {"smtp password map", smtp("{a: 918273645}"),
       "platform_core.smtpClient.password: invalid type: map, expected a string at line 4 column "
       "15"},
  };
  // Each error must match exactly and must not contain 918273645. Tags such as !!int or !!null
  // still fail without showing the value. An unquoted number is refused as a dns01 credential but
  // accepted as a passphrase.
  for (const auto& c : cases) {
    const std::string error = error_of(c.yaml);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(error.find("918273645"), std::string::npos) << c.name;
  }
}

// smtpClient and smtp_client name one field, so giving both is a duplicate. A tag inside
// products.values is refused because values must be JSON. useSsl must be a real boolean, not the
// quoted text 'true'.
TEST(ConfigReading, ProductsAndPlatformCore) {
  check({
      {"bad uuid", with("products: {bundles_to_install: [abc]}\n"),
       "products.bundles_to_install[0]: UUID parsing failed: invalid length: expected 32, 36, 38 "
       "or 45 characters, found 3 at line 2 column 33"},
      {"tag in values", with("products: {values: {a: !x 1}}\n"),
       "products.values.a: invalid type: enum, expected any valid JSON value at line 2 column 24"},
      {"both smtp keys", with("platform_core: {smtpClient: {}, smtp_client: {}}\n"),
       "platform_core: duplicate field `smtpClient` at line 2 column 16"},
      {"smtp port", with("platform_core: {smtpClient: {port: 65536}}\n"),
       "platform_core.smtpClient.port: invalid value: integer `65536`, expected u16 at line 2 "
       "column 36"},
      {"admin user partial", with("platform_core: {admin_user: {username: u}}\n"),
       "platform_core.admin_user: missing field `first_name` at line 2 column 29"},
      {"platform_core sequence", with("platform_core: []\n"),
       "platform_core: invalid type: sequence, expected struct PlatformCoreApplicationValues at "
       "line 2 column 16"},
      {"useSsl quoted", with("platform_core: {smtpClient: {useSsl: 'true'}}\n"),
       "platform_core.smtpClient.useSsl: invalid type: string \"true\", expected a boolean at line "
       "2 column 38"},
  });
}

// "products: {values: " is 19 columns, so the first bracket is at column 20 and the 127th at 20 +
// 126 = 146. The failing path repeats [0] for each of the 126 levels that were read.
TEST(ConfigReading, Limits) {
  std::string deep = "settings: {name: n, env: e}\nproducts: {values: ";
  // The root, products and values' own collections: 126 nested in values read, 127 fail.
  const auto nested = [&](int n) {
    return deep + std::string(n, '[') + std::string(n, ']') + "}\n";
  };
  EXPECT_EQ(error_of(nested(126)), "ok");
  EXPECT_NE(error_of(nested(127)).find("recursion limit exceeded"), std::string::npos);
  // A million open brackets: the root is refused by type, or the depth bound stops the value.
  EXPECT_EQ(error_of(std::string(1000000, '[')), "invalid type: sequence, expected struct Config");
  EXPECT_EQ(error_of(deep + std::string(1000000, '[')),
            "products.values" + repeat("[0]", 126) +
                ": recursion limit exceeded at line 2 column " + std::to_string(20 + 126));
}

// Nine levels of ten aliases each: 10^9 expansions when walked.
std::string alias_bomb(std::string_view indent) {
  // a holds ten scalars, and each later letter holds ten aliases of the one before. From a to i
  // that is 10, 100, up to 10^9 scalars.
  std::string out = std::string(indent) + "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'i'; ++c) {
    // Each line has the form `c: &c [*p, *p, ...]`, where p is the previous letter.
    out += std::string(indent) + c + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) {
      out += std::string(i == 0 ? "*" : ", *") + static_cast<char>(c - 1);
    }
    out += "]\n";
  }
  return out;
}

// Under custom_values the expansion stops with the repetition limit partway into f. Under an
// unknown key the same text reads successfully. An alias must come after its anchor, and the error
// points at the alias itself: column 20 when it is the value, column 21 when it is inside a list.
// A self-referencing anchor nests until the recursion limit is reached.
TEST(ConfigReading, Aliases) {
  EXPECT_EQ(
      error_of("settings:\n  name: n\n  env: e\n  custom_values:\n" + alias_bomb("    ")),
      "settings.custom_values.f[0][0][5][0][1]: repetition limit exceeded at line 6 column 16")
      << "under custom_values";
  EXPECT_EQ(error_of(with("notes:\n" + alias_bomb("  "))), "ok") << "under an unknown key";
  check({
      {"unknown anchor", with("products: {values: *z}\n"), "unknown anchor at line 2 column 20"},
      {"forward alias", with("products: {values: [*z, &z 1]}\n"),
       "unknown anchor at line 2 column 21"},
      {"self reference", with("products: {values: &a [*a]}\n"),
       "products.values" + repeat("[0]", 126) + ": recursion limit exceeded at line 2 column 20"},
  });
}

}  // namespace
}  // namespace tessaly::config

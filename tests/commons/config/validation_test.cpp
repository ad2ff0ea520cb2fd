/*
 * Checks the configuration validators: the HTTP-01 reachability check and the per-step checks for
 * VM provisioning and validation, cluster credentials, kubeconfig setup, bundle fields and the
 * Harbor registry. A FakeProbe is passed where the probe function goes; it records each call's
 * domain, node host names and SSH user and can return a canned error, so a test sees whether and
 * how the probe was reached. Helpers build a K8s installation with three nodes, a full install
 * with a given cloud password and HTTP-01 configurations with or without SSH and a hostname.
 */
#include "commons/config/validation.h"

#include <gtest/gtest.h>

#include <fstream>

#include "commons/config/test_support.h"
#include "testing/log_capture.h"

namespace tessaly::config {
namespace {

using E = ConfigError;
using testing::ScopedTempDir;

// Records every call and answers with a canned result.
struct FakeProbe {
  // One recorded call; hosts keeps the nodes in the order the check passed them.
  struct Call {
    std::string domain;
    std::vector<std::string> hosts;
    std::string user;
  };
  // When set, each call fails with this message; otherwise each call succeeds.
  std::optional<std::string> answer;
  std::vector<Call> calls;

  // The returned function captures this, so the FakeProbe must outlive it and must not move; the
  // tests keep it in scope for the whole check.
  Http01Probe probe() {
    return [this](std::string_view domain,
                  std::span<const KubernetesProvisioningNodeConfig* const> nodes,
                  const SshConfig& ssh) -> Result<void> {
      Call call{std::string(domain), {}, ssh.user};
      for (const auto* node : nodes) call.hosts.push_back(node->hostname);
      calls.push_back(std::move(call));
      if (answer) return Error(*answer);
      return ok();
    };
  }
};

// Two control-plane nodes and one worker with its own SSH port; the probe test expects
// control-plane nodes first.
Infrastructure k8s_nodes() {
  KubernetesClusterConfig cluster;
  cluster.control_plane_nodes = {{"cp1", {}, {}, {}}, {"cp2", {}, {}, {}}};
  cluster.worker_nodes = {{"w1", 2222, {}, {}}};
  return Infrastructure{Infrastructure::K8sInstallation{cluster}};
}

Infrastructure full_install(std::string password) {
  Infrastructure::FullInstall full;
  full.provider_credentials.openstack.password = SecretString(password);
  return Infrastructure{full};
}

Config http01_config(std::optional<Infrastructure> infrastructure, bool with_ssh,
                     std::optional<std::string> hostname) {
  Config config;
  config.cert_manager = CertManagerInput{CertManagerInput::Http01{"ops@example.com"}};
  config.infrastructure = std::move(infrastructure);
  // The key paths are empty; only the user reaches the probe.
  if (with_ssh) config.settings.ssh = SshConfig{"ops", {""}, {""}, std::nullopt};
  if (hostname) config.settings.global = GlobalApplicationValues{*hostname};
  return config;
}

TEST(Http01Check, Branches) {
  struct Case {
    const char* name;
    Config config;
    std::optional<std::string> probe_answer;
    std::optional<std::string> expected_message;
    bool probed;
  };
  // Same as the passing configuration with only the issuer changed, so the issuer type alone
  // decides.
  Config not_http01 = http01_config(k8s_nodes(), true, "a.example.com");
  not_http01.cert_manager = CertManagerInput{CertManagerInput::Dns01{}};
  const std::string unsupported(k_http01_unsupported_message);
  const std::string dns_failure(k_http01_dns_failure);
  // Only HTTP-01 with a K8s installation and SSH settings reaches the probe. No infrastructure or
  // a full install gives the unsupported message without probing, and missing SSH settings give no
  // error at all. A probe error comes back unchanged under code http01_validation_failed, and with
  // no global settings the empty domain is still probed.
  Case cases[] = {
      {"not http01", not_http01, std::nullopt, std::nullopt, false},
      {"no infrastructure", http01_config(std::nullopt, true, "a.example.com"), std::nullopt,
       unsupported, false},
      {"full install", http01_config(full_install("pw"), true, "a.example.com"), std::nullopt,
       unsupported, false},
      {"no ssh", http01_config(k8s_nodes(), false, "a.example.com"), std::nullopt, std::nullopt,
       false},
      {"probe passes", http01_config(k8s_nodes(), true, "a.example.com"), std::nullopt,
       std::nullopt, true},
      {"probe fails", http01_config(k8s_nodes(), true, "a.example.com"),
       "HTTP reachability check failed: Failed to reach domain",
       "HTTP reachability check failed: Failed to reach domain", true},
      {"no global: the empty domain goes to the probe",
       http01_config(k8s_nodes(), true, std::nullopt), dns_failure, dns_failure, true},
  };
  for (Case& c : cases) {
    // A fresh fake for each case, so the call count reflects this case alone.
    FakeProbe fake{c.probe_answer, {}};
    auto error = check_http01(c.config, fake.probe());
    EXPECT_EQ(fake.calls.size(), c.probed ? 1U : 0U) << c.name;
    ASSERT_EQ(error.has_value(), c.expected_message.has_value()) << c.name;
    if (error) {
      EXPECT_EQ(error->code, "http01_validation_failed") << c.name;
      EXPECT_EQ(error->message, c.expected_message) << c.name;
    }
  }
}

TEST(Http01Check, ProbeArgumentsAndNodeOrder) {
  FakeProbe fake;
  Config config = http01_config(k8s_nodes(), true, "a.example.com");
  EXPECT_FALSE(check_http01(config, fake.probe()));
  ASSERT_EQ(fake.calls.size(), 1U);
  EXPECT_EQ(fake.calls[0].domain, "a.example.com");
  // Control-plane nodes come before workers, each group in listed order.
  EXPECT_EQ(fake.calls[0].hosts, (std::vector<std::string>{"cp1", "cp2", "w1"}));
  EXPECT_EQ(fake.calls[0].user, "ops");
}

TEST(StepChecks, VmAndClusterSteps) {
  ScopedTempDir dir;
  std::filesystem::path key = dir.path() / "id";
  // Creates the key file so the good configuration's private key exists.
  std::ofstream(key) << "key";
  SshConfig good{"ops", {key}, {key}, std::nullopt};
  SshConfig bad_key{"ops", {key}, {dir.path() / "absent"}, std::nullopt};

  struct Case {
    const char* name;
    std::optional<SshConfig> ssh;
    std::optional<Infrastructure> infrastructure;
    std::vector<ConfigError> vm_provisioning;
    std::vector<ConfigError> vm_validation;
    std::vector<ConfigError> cluster_credentials;
  };
  // In these rows each check reports at most one error, and missing SSH is reported before
  // anything about the infrastructure. VM provisioning needs a full install with a cloud password,
  // VM validation only looks at SSH, and cluster credentials check SSH only when infrastructure is
  // set.
  const Case cases[] = {
      {"no ssh, no infrastructure",
       std::nullopt,
       std::nullopt,
       {E::MissedSshConfig{}},
       {E::MissedSshConfig{}},
       {}},
      {"no ssh, k8s",
       std::nullopt,
       k8s_nodes(),
       {E::MissedSshConfig{}},
       {E::MissedSshConfig{}},
       {E::MissedSshConfig{}}},
      {"bad key",
       bad_key,
       full_install("pw"),
       {E::SshPrivateKeyNotFound{dir.path() / "absent"}},
       {},
       {E::SshPrivateKeyNotFound{dir.path() / "absent"}}},
      {"no cloud password", good, full_install(""), {E::MissedCloudPassword{}}, {}, {}},
      {"k8s installation", good, k8s_nodes(), {E::MissedVmProvisioningConfig{}}, {}, {}},
      {"full install", good, full_install("pw"), {}, {}, {}},
  };
  for (const Case& c : cases) {
    Config config;
    config.settings.ssh = c.ssh;
    config.infrastructure = c.infrastructure;
    EXPECT_EQ(vm_provisioning_config_errors(config), c.vm_provisioning) << c.name;
    EXPECT_EQ(vm_validation_config_errors(config), c.vm_validation) << c.name;
    EXPECT_EQ(cluster_credentials_config_errors(config), c.cluster_credentials) << c.name;
  }
}

TEST(StepChecks, KubeconfigStep) {
  Config config;
  // Kubeconfig setup needs a kube_config cluster or infrastructure; with neither it reports
  // InvalidConfiguration.
  EXPECT_EQ(kubeconfig_setup_config_errors(config),
            std::vector<ConfigError>{E::InvalidConfiguration{}});
  config.settings.kube_config = KubernetesCluster{};
  EXPECT_TRUE(kubeconfig_setup_config_errors(config).empty());
  config.settings.kube_config.reset();
  config.infrastructure = k8s_nodes();
  EXPECT_TRUE(kubeconfig_setup_config_errors(config).empty());
}

TEST(StepChecks, BundleFieldGroups) {
  ScopedTempDir dir;
  std::ofstream(dir.path() / "cert") << "c";
  FakeProbe fake;
  struct Case {
    const char* name;
    Config config;
    std::vector<ConfigError> expected;
  };
  // Builds a Config from an empty one with a single change applied.
  auto with = [](auto change) {
    Config config;
    change(config);
    return config;
  };
  const std::string cert = (dir.path() / "cert").string();
  const std::string absent = (dir.path() / "absent").string();
  // Absent groups are not checked. The admin user gives one error for three bad fields, while
  // manual certificates report each missing file and a directory counts as missing. The last row
  // shows the order: hostname, admin user, then certificate issuer.
  Case cases[] = {
      {"nothing configured", Config{}, {}},
      {"empty global",
       with([](Config& c) { c.settings.global = GlobalApplicationValues{}; }),
       {E::HostnameIsRequired{}}},
      {"good domain",
       with([](Config& c) { c.settings.global = GlobalApplicationValues{"p.example.com"}; }),
       {}},
      {"admin user with three bad fields",
       with([](Config& c) {
         c.platform_core =
             PlatformCoreApplicationValues{std::nullopt, AdminUserValues{"", "A", "", "x"}};
       }),
       {E::InvalidConfiguration{}}},
      {"manual with both files missing",
       with([&](Config& c) {
         c.cert_manager = CertManagerInput{CertManagerInput::Manual{absent, absent}};
       }),
       {E::InvalidConfiguration{}, E::InvalidConfiguration{}}},
      {"manual with files",
       with([&](Config& c) {
         c.cert_manager = CertManagerInput{CertManagerInput::Manual{cert, cert}};
       }),
       {}},
      {"manual with a directory",
       with([&](Config& c) {
         c.cert_manager = CertManagerInput{CertManagerInput::Manual{cert, dir.path().string()}};
       }),
       {E::InvalidConfiguration{}}},
      {"dns01 without credentials",
       with([](Config& c) { c.cert_manager = CertManagerInput{CertManagerInput::Dns01{}}; }),
       {E::InvalidConfiguration{}}},
      {"http01 without infrastructure",
       with([](Config& c) { c.cert_manager = CertManagerInput{CertManagerInput::Http01{}}; }),
       {E::InvalidConfiguration{}}},
      {"groups in order",
       with([](Config& c) {
         // An IP address is refused as the domain.
         c.settings.global = GlobalApplicationValues{"10.0.0.1"};
         c.platform_core =
             PlatformCoreApplicationValues{std::nullopt, AdminUserValues{"", "", "", ""}};
         c.cert_manager = CertManagerInput{CertManagerInput::Dns01{}};
       }),
       {E::HostnameIsRequired{}, E::InvalidConfiguration{}, E::InvalidConfiguration{}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bundle_field_config_errors(c.config, fake.probe()), c.expected) << c.name;
  }
  // The bundle checks never called the probe, even for the HTTP-01 row.
  EXPECT_TRUE(fake.calls.empty());
}

// A domain that breaks a rule stays HostnameIsRequired, and a warning names the value and the rule.
TEST(StepChecks, ARefusedDomainIsNamedWithItsRule) {
  FakeProbe fake;
  // Each hostname breaks exactly one rule, and the warning must name that rule. In the last row,
  // four 63-character labels, four dots and "example" make 252 + 4 + 7 = 263 characters, above the
  // 253 limit.
  const struct {
    std::string hostname;
    std::string rule;
  } cases[] = {
      {"https://a.example", "Domain must not contain a scheme"},
      {"a.example:443", "Domain must not contain a port"},
      {"10.0.0.1", "Domain must be a name, not an IP address"},
      {"", "Domain must not be empty"},
      {"a_b.example", "Labels must contain only ASCII letters, digits and '-', joined by '.'"},
      {"a..example", "Labels must not be empty (no leading, trailing or doubled '.')"},
      {std::string(64, 'a') + ".example", "Labels must have at most 63 characters"},
      {"a-.example", "Labels must not start or end with '-'"},
      // Labels of 63 characters, each within its own limit: only the whole name is too long.
      {std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
           std::string(63, 'd') + ".example",
       "The whole name must have at most 253 characters"},
  };
  for (const auto& c : cases) {
    // A capture per case, so the count sees only this case's warnings; exactly one matching
    // warning is required.
    const test::LogCapture log;
    Config config;
    config.settings.global = GlobalApplicationValues{c.hostname};
    EXPECT_EQ(bundle_field_config_errors(config, fake.probe()),
              std::vector<ConfigError>{E::HostnameIsRequired{}})
        << c.hostname;
    const std::string warning = "WARN settings.global.hostname '" + c.hostname +
                                "' is not a valid domain: " + c.rule +
                                "; give the platform's domain name alone, such as "
                                "tessaly.example.com";
    EXPECT_EQ(log.count_exact(warning), 1U) << c.hostname << "\n"
                                            << ::testing::PrintToString(log.lines());
  }
  // A valid domain yields no errors and logs nothing.
  const test::LogCapture log;
  Config good;
  good.settings.global = GlobalApplicationValues{"p.example.com"};
  EXPECT_TRUE(bundle_field_config_errors(good, fake.probe()).empty());
  EXPECT_TRUE(log.lines().empty());
}

TEST(StepChecks, HarborStep) {
  // A blank host variable gives MissedHarborConfig, a valid one no errors, and one that is not
  // host[:port] InvalidHarborHost naming the variable. The guards stack and are released in
  // reverse order, each restoring the value set before it.
  testing::ScopedEnv host("INSTALLER_HARBOR_HOST", " ");
  EXPECT_EQ(harbor_config_errors(Config{}), std::vector<ConfigError>{E::MissedHarborConfig{}});
  testing::ScopedEnv good_host("INSTALLER_HARBOR_HOST", "registry.example");
  EXPECT_TRUE(harbor_config_errors(Config{}).empty());
  testing::ScopedEnv bad_host("INSTALLER_HARBOR_HOST", "--registry-config=/x");
  const std::vector<ConfigError> invalid = {
      E::InvalidHarborHost{"INSTALLER_HARBOR_HOST", "--registry-config=/x"}};
  EXPECT_EQ(harbor_config_errors(Config{}), invalid);
}

}  // namespace
}  // namespace tessaly::config

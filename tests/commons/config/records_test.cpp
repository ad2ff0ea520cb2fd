/*
 * Checks the configuration records: what an empty Config and default-constructed records hold, the
 * texts of their enumerations and variants, debug forms that mask secrets, defaults read from the
 * environment, whole-value copying and the kubeconfig source a wizard preselects. Tests that read
 * the environment set each variable with ScopedEnv, which restores it at scope end.
 */
#include <gtest/gtest.h>

#include "commons/config/config.h"
#include "commons/config/test_support.h"

namespace tessaly::config {
namespace {

using testing::ScopedEnv;

// An empty Config has empty names, no install steps and each optional group absent.
TEST(Records, EmptyConfigIsTheWizardsStart) {
  Config config;
  EXPECT_EQ(config.settings.name, "");
  EXPECT_EQ(config.settings.env, "");
  EXPECT_TRUE(config.install_steps.empty());
  EXPECT_FALSE(config.settings.ssh || config.settings.harbor || config.settings.kube_config ||
               config.settings.global || config.settings.custom_values);
  EXPECT_FALSE(config.infrastructure || config.products || config.cert_manager ||
               config.platform_core);
}

// Expected values of default-constructed records, compared whole where the record supports
// equality.
TEST(Records, Defaults) {
  VMConfig vm;
  EXPECT_EQ(vm, (VMConfig{3, 2, "va-2-8", "va-8-16", "k8s"}));
  CertManagerInput::Dns01 dns01;
  EXPECT_EQ(dns01.secret_name, "cluster-issuer-dns01");
  EXPECT_EQ(dns01.email, "");
  EXPECT_TRUE(dns01.credentials.empty());
  EXPECT_EQ(dns01.resolver, Dns01Resolver{});
  SmtpClientValues smtp;
  EXPECT_EQ(smtp.port, 587);
  EXPECT_FALSE(smtp.use_ssl);
  EXPECT_TRUE(smtp.host.empty() && smtp.password.empty() && smtp.existing_secret.empty());
}

// Parsing is case-sensitive, so "Route53" is refused; type_name yields snake_case texts while
// variant_name yields the alternative's type name.
TEST(Records, EnumerationTexts) {
  EXPECT_EQ(dns01_provider_text(Dns01Provider::Rfc2136), "rfc2136");
  EXPECT_EQ(parse_dns01_provider("digitalocean"), Dns01Provider::Digitalocean);
  EXPECT_EQ(parse_dns01_provider("Route53"), std::nullopt);
  EXPECT_EQ((CertManagerInput{CertManagerInput::Http01{}}.type_name()), "http01");
  EXPECT_EQ((Infrastructure{Infrastructure::K8sInstallation{}}.type_name()), "k8s_installation");
  EXPECT_EQ((KubernetesAuthMethod{KubernetesAuthMethod::ClientCertificate{}}.variant_name()),
            "ClientCertificate");
  EXPECT_EQ(kubeconfig_source_text(KubeconfigSource::DefaultFile), "Use default kubeconfig");
  EXPECT_EQ(kubeconfig_source_text(KubeconfigSource::CustomPath), "Enter custom kubeconfig path");
  EXPECT_EQ(kubeconfig_source_text(KubeconfigSource::Manual), "Enter cluster information manually");
}

// The temporary kubeconfig handle is shared by copies, released with the last one, and is not
// part of equality; the type stays incomplete here.
TEST(Records, TempKubeconfigHandleIsSharedAndLeftOutOfEquality) {
  // Counts how often the custom deleter runs; std::shared_ptr calls its deleter even for a null
  // pointer, so no TempKubeconfigFile has to exist or be complete.
  int released = 0;
  KubernetesAuthMethod::KubeconfigFile with_file{"/tmp/k", "ctx", nullptr};
  with_file.temp_file = std::shared_ptr<TempKubeconfigFile>(
      static_cast<TempKubeconfigFile*>(nullptr), [&](TempKubeconfigFile*) { ++released; });
  {
    KubernetesCluster original{"c", "https://x", {with_file}};
    // Dropping this reference leaves original and then copy as the only owners, so the deleter
    // runs once, when both leave the block.
    with_file.temp_file.reset();
    KubernetesCluster copy = original;
    // The expected cluster has a null handle, so equality holds only because the handle is
    // ignored.
    EXPECT_EQ(
        copy,
        (KubernetesCluster{
            "c", "https://x", {KubernetesAuthMethod::KubeconfigFile{"/tmp/k", "ctx", nullptr}}}));
    EXPECT_EQ(released, 0);
  }
  EXPECT_EQ(released, 1);
}

TEST(Records, DiagnosticFormsHideSecrets) {
  SshConfig ssh{"ops", {"~/.ssh/id.pub"}, {"~/.ssh/id"}, SecretString(std::string_view("hunter2"))};
  // Optionals print as Some(...) or None and each secret as ***.
  EXPECT_EQ(debug_string(ssh),
            "SshConfig { user: \"ops\", public_key: PublicKeyConfig { path: \"~/.ssh/id.pub\" }, "
            "private_key: PublicKeyConfig { path: \"~/.ssh/id\" }, private_key_password: "
            "Some(***) }");
  ssh.private_key_password.reset();
  EXPECT_NE(debug_string(ssh).find("private_key_password: None"), std::string::npos);

  KubernetesCluster cluster{"",
                            "https://a",
                            {KubernetesAuthMethod::ServiceAccountToken{
                                "https://a", SecretString(std::string_view("tok-123"))}}};
  EXPECT_EQ(debug_string(cluster),
            "KubernetesCluster { name: \"\", server_url: \"https://a\", auth_method: "
            "ServiceAccountToken { server_url: \"https://a\", token: ***, ca_cert: None } }");
  cluster.auth_method.value =
      KubernetesAuthMethod::ClientCertificate{"https://a", "c.pem", "k.pem", "ca.pem"};
  EXPECT_EQ(debug_string(cluster.auth_method),
            "ClientCertificate { server_url: \"https://a\", client_cert: \"c.pem\", client_key: "
            "\"k.pem\", ca_cert: Some(\"ca.pem\") }");

  SmtpClientValues smtp;
  smtp.password = SecretString(std::string_view("mail-pw"));
  CertManagerInput::Dns01 dns01;
  dns01.credentials = {{"api-token", "cf-secret"}};
  OpenStackConfig openstack;
  openstack.password = SecretString(std::string_view("cloud-pw"));
  HarborConfig harbor{"h", "u", SecretString(std::string_view("reg-pw"))};
  // Each debug form must hide its secret and show the mask instead; for DNS-01 credentials the key
  // stays visible and only the value is masked.
  for (const auto& [form, secret] : {std::pair{debug_string(smtp), "mail-pw"},
                                     std::pair{debug_string(CertManagerInput{dns01}), "cf-secret"},
                                     std::pair{debug_string(openstack), "cloud-pw"},
                                     std::pair{debug_string(harbor), "reg-pw"}}) {
    EXPECT_EQ(form.find(secret), std::string::npos) << form;
    EXPECT_NE(form.find("***"), std::string::npos) << form;
  }
  EXPECT_NE(debug_string(CertManagerInput{dns01}).find("\"api-token\": ***"), std::string::npos);
}

TEST(Records, PasswordsFromTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> value;
    std::string expected;
  };
  // Both password defaults read their variable and give an empty secret when it is unset, empty or
  // not valid UTF-8.
  for (const Case& c : {Case{"unset", std::nullopt, ""}, Case{"empty", "", ""},
                        Case{"set", "s3cret", "s3cret"}, Case{"not UTF-8", "\xff", ""}}) {
    ScopedEnv harbor("INSTALLER_HARBOR_PASSWORD", c.value);
    ScopedEnv cloud("VIRTUOZZO_PASSWORD", c.value);
    EXPECT_EQ(default_harbor_password().reveal(), c.expected) << c.name;
    EXPECT_EQ(default_openstack_password().reveal(), c.expected) << c.name;
  }
}

TEST(Records, DefaultKubeconfigPath) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> home;
    std::string expected;
  };
  // A set KUBECONFIG_PATH wins even when empty; one that is not valid UTF-8 counts as unset, so
  // the path falls back to HOME/.kube/config.
  for (const Case& c : {Case{"variable", "/k/config", "/home/x", "/k/config"},
                        Case{"empty variable", "", "/home/x", ""},
                        Case{"not UTF-8", "/k/\xff", "/home/x", "/home/x/.kube/config"},
                        Case{"home", std::nullopt, "/home/x", "/home/x/.kube/config"}}) {
    ScopedEnv variable("KUBECONFIG_PATH", c.variable);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(default_kubeconfig_path(), std::filesystem::path(c.expected)) << c.name;
  }
}

// The run state copies the configuration whole; copies are equal and independent.
TEST(Records, CopiesAreEqualAndIndependent) {
  Config config;
  config.settings.name = "prod";
  config.settings.harbor = HarborConfig{"h", "u", SecretString(std::string_view("pw"))};
  config.settings.ssh = SshConfig{"ops", {"a"}, {"b"}, SecretString(std::string_view("pass"))};
  config.install_steps = default_install_steps();
  config.products = BundleInput{{}, JsonValue{{"k", 1}}};
  config.platform_core = PlatformCoreApplicationValues{SmtpClientValues{}, std::nullopt};
  config.settings.custom_values = YamlValue::mapping(
      {{YamlValue::text("a"), YamlValue::tagged("!x", YamlValue::sequence({YamlValue::null()}))}});
  Config copy = config;
  EXPECT_EQ(copy, config);
  // Changing the copy's nested SSH password must leave the original's untouched, so the copy does
  // not share the SSH record.
  copy.settings.ssh->private_key_password = SecretString(std::string_view("other"));
  EXPECT_NE(copy, config);
  EXPECT_EQ(config.settings.ssh->private_key_password->reveal(), "pass");
}

TEST(Records, PreselectedKubeconfigSource) {
  // The variable fixes the default kubeconfig path that a cluster's file is compared with.
  ScopedEnv variable("KUBECONFIG_PATH", "/k/config");
  auto file = [](std::string path) {
    return KubernetesCluster{"", "", {KubernetesAuthMethod::KubeconfigFile{path, {}, nullptr}}};
  };
  EXPECT_EQ(preselected_kubeconfig_source(std::nullopt), KubeconfigSource::DefaultFile);
  // Paths are compared after lexical normalisation, so doubled slashes, a trailing slash and '.'
  // segments do not matter.
  for (const char* same : {"/k//config", "/k/config/", "//k/./config//"}) {
    EXPECT_EQ(preselected_kubeconfig_source(file(same)), KubeconfigSource::DefaultFile) << same;
  }
  // A different name, a relative path, a longer path or a '..' segment, which is not resolved,
  // each give CustomPath.
  for (const char* other : {"/k/other", "k/config", "/k/config/x", "/k/../k/config"}) {
    EXPECT_EQ(preselected_kubeconfig_source(file(other)), KubeconfigSource::CustomPath) << other;
  }
  // Authentication other than a kubeconfig file preselects manual entry.
  EXPECT_EQ(preselected_kubeconfig_source(
                KubernetesCluster{"", "", {KubernetesAuthMethod::ClientCertificate{}}}),
            KubeconfigSource::Manual);
}

}  // namespace
}  // namespace tessaly::config

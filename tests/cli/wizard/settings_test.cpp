// The Settings section and the Platform Core options through a real pseudo-terminal: the entry
// texts, the group options, the offered values, and what reaches the configuration.

#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/wizard/section_driver.h"
#include "commons/config/yaml/config_yaml.h"

namespace tessaly::cli::wizard {
namespace {

using test::k_enter;
using test::k_up;
using test::menu;
using test::Step;

// The Settings menu as drawn on entry: the given entries, then Back, with the cursor on the first.
std::string settings_menu(std::vector<std::string> entries) {
  entries.emplace_back("Back");
  return menu("Settings", entries, 0);
}

// Clear is listed only when the group is present. So on a present group j from Configure selects
// Clear, and on an absent one it selects Cancel.
std::string options(std::string_view group, bool present) {
  return present ? menu(std::string(group) + " options", {"Configure", "Clear", "Cancel"}, 0)
                 : menu(std::string(group) + " options", {"Configure", "Cancel"}, 0);
}

// The configuration as its file shows it, with the registry password that the file leaves out.
std::string settings_shown(const Result<void>& ran, const config::Config& config) {
  // A failed run or a failed serialization is shown as its error chain. Otherwise the file text is
  // shown, followed by the Harbor password.
  if (!ran) return "error: " + ran.error().chain();
  auto text = config::serialize_config(config);
  if (!text) return "error: " + text.error().chain();
  const auto& harbor = config.settings.harbor;
  // "-" marks a missing Harbor group, which differs from a group with an empty password.
  return *text + "harbor password: " + (harbor ? std::string(harbor->password.reveal()) : "-");
}

// The base of every case: a default configuration with the default install steps filled in.
config::Config fresh() {
  config::Config config;
  config.install_steps = config::default_install_steps();
  return config;
}

// Every group is filled so the cases can exercise Clear and the offered defaults: name, custom
// values, Harbor, a token cluster, Global host, SMTP secret and administrator.
config::Config configured() {
  config::Config config = fresh();
  config.settings.name = "n";
  // custom_values are taken from parsed YAML, so the expected value uses the parser's own form of
  // {k: v}.
  config.settings.custom_values =
      *config::config_from_yaml_str("settings: {name: a, env: b, custom_values: {k: v}}\n")
           ->settings.custom_values;
  config.settings.harbor = config::HarborConfig{"r.example", "robot", SecretString("pw")};
  config.settings.kube_config =
      config::KubernetesCluster{"",
                                "https://k.example:6443",
                                {config::KubernetesAuthMethod::ServiceAccountToken{
                                    "https://k.example:6443", SecretString("t")}}};
  config.settings.global = config::GlobalApplicationValues{"h.example"};
  config::SmtpClientValues smtp;
  smtp.existing_secret = "sec";
  config.platform_core = config::PlatformCoreApplicationValues{
      smtp, config::AdminUserValues{"admin", "A", "B", "a@example"}};
  return config;
}

// start is the configuration handed to the section, and expected is what it must equal once the
// steps are played.
struct SettingsCase {
  std::string name;
  config::Config start;
  std::vector<Step> steps;
  config::Config expected;
  bool settings = true;  // the whole section; false: the Platform Core options alone
};

TEST(SettingsWizard, EntriesGroupsAndPlatformCore) {
  ::unsetenv("INSTALLER_HARBOR_PASSWORD");

  // What the first case types: name demo, environment test, the SSH defaults accepted, and Harbor
  // typed in. Platform Core is present but empty because it was configured and then left with
  // Back.
  config::Config answered = fresh();
  answered.settings.name = "demo";
  answered.settings.env = "test";
  answered.settings.ssh =
      config::SshConfig{"root", {"~/.ssh/id_ed25519.pub"}, {"~/.ssh/id_ed25519"}, std::nullopt};
  answered.settings.harbor =
      config::HarborConfig{"registry.example", "robot", SecretString("s3cret")};
  // Enter on a hostname with no offer gives an empty host, yet Global becomes present and is
  // listed as "Global:".
  answered.settings.global = config::GlobalApplicationValues{""};
  answered.platform_core = config::PlatformCoreApplicationValues{};

  // Harbor and the SMTP client are cleared. Kubeconfig's options are left with Up, which wraps
  // from Configure to Cancel, so the cluster stays. Enter keeps the hostname, and Back keeps the
  // administrator.
  config::Config cleared = configured();
  cleared.settings.harbor.reset();
  cleared.platform_core->smtp_client.reset();

  config::Config manual_cluster = fresh();
  manual_cluster.settings.kube_config =
      config::KubernetesCluster{"",
                                "https://kubernetes.default.svc",
                                {config::KubernetesAuthMethod::ServiceAccountToken{
                                    "https://kubernetes.default.svc", SecretString("tok")}}};

  config::Config smtp_host = fresh();
  // emplace creates Platform Core and its SMTP client in place, with every other field at its
  // default.
  smtp_host.platform_core.emplace().smtp_client.emplace().host = "mail.example";
  config::Config no_platform_core = smtp_host;
  no_platform_core.platform_core.reset();
  config::Config smtp_password = smtp_host;
  smtp_password.platform_core->smtp_client->password = SecretString("s3cret");
  config::Config smtp_emptied = smtp_host;
  // After Clear the client is configured from empty values, and Enter keeps each one, so the host
  // mail.example is gone as well as the password.
  smtp_emptied.platform_core->smtp_client = config::SmtpClientValues{};
  // A set password is emptied as the SMTP client's options allow: Clear, then Configure afresh,
  // where Enter keeps every starting value, the empty password included.
  std::vector<Step> clear_and_configure = {
      {options("Platform Core", true), k_enter},
      {menu("Platform Core", {"SMTP Client: mail.example", "Back"}, 0), k_enter},
      {options("SMTP Client", true), "j\r"},
      {menu("Platform Core", {"SMTP Client: (none)", "Back"}, 0), k_enter},
      {options("SMTP Client", false), k_enter}};
  // The prompt text each field must show on a cleared client: 587 offered for the port, false for
  // SSL, no value for the rest, and a hint for the password.
  const std::pair<std::string, std::string> fields[] = {
      {"Existing secret", ""}, {"SMTP host", ""}, {"SMTP port", " [587]"},
      {"From address", ""},    {"Username", ""},  {"Password", " [hidden; Enter leaves it empty]"},
      {"Use SSL", " [false]"}};
  for (const auto& [label, hint] : fields) {
    clear_and_configure.push_back({"\n❯ " + label, k_enter});  // the field menu's last item
    clear_and_configure.push_back({"? " + label + hint, k_enter});
  }
  // Finish leads to the confirmation, where Enter takes the default yes. The Platform Core menu
  // then shows an SMTP entry with an empty label, and j, Enter picks Back.
  clear_and_configure.push_back({"\n❯ ✓ Finish and Create", k_enter});
  clear_and_configure.push_back({"? Create with these settings? (Y/n)", k_enter});
  clear_and_configure.push_back({menu("Platform Core", {"SMTP Client:", "Back"}, 0), "j\r"});

  // The first case shows that the Settings menu returns with the cursor on Name each time. From
  // there, j reaches Environment, jj reaches SSH at index 2, jjj Harbor, and jjjjj Global at index
  // 5. Up from Name wraps to Back, which leaves Settings and moves on to the Platform Core
  // options.
  const std::vector<SettingsCase> cases = {
      {"a fresh configuration, every group configured",
       fresh(),
       {{settings_menu({"Name:", "Environment:", "SSH: (none)", "Harbor: (none)",
                        "Kubeconfig: (none)", "Global: (none)"}),
         "\x1bq\r"},  // Esc and q do nothing
        {"? Name", "demo\r"},
        {settings_menu({"Name: demo", "Environment:", "SSH: (none)", "Harbor: (none)",
                        "Kubeconfig: (none)", "Global: (none)"}),
         "j\r"},
        {"? Environment", "test\r"},
        {"  Kubeconfig: (none)\n  Global: (none)\n  Back", "jj\r"},
        {options("SSH", false), k_enter},
        {"? SSH user [root]", k_enter},
        {"? Public key path [~/.ssh/id_ed25519.pub]", k_enter},
        {"? Private key path [~/.ssh/id_ed25519]", k_enter},
        {"  SSH: user=root\n  Harbor: (none)\n  Kubeconfig: (none)\n  Global: (none)\n  Back",
         "jjj\r"},
        {options("Harbor", false), k_enter},
        {"? Harbor URL", "registry.example\r"},
        {"? Harbor username", "robot\r"},
        {"? Harbor password", "s3cret\r"},
        {"  Harbor: registry.example\n  Kubeconfig: (none)\n  Global: (none)\n  Back", "jjjjj\r"},
        {options("Global", false), k_enter},
        {"? Hostname", k_enter},
        {settings_menu({"Name: demo", "Environment: test", "SSH: user=root",
                        "Harbor: registry.example", "Kubeconfig: (none)", "Global:"}),
         k_up + k_enter},
        {options("Platform Core", false), k_enter},
        {menu("Platform Core", {"SMTP Client: (none)", "Back"}, 0), "j\r"}},
       answered},
      {"present groups offer Clear; Back keeps the administrator",
       configured(),
       {{settings_menu({"Name: n", "Environment:", "SSH: (none)", "Harbor: r.example",
                        "Kubeconfig:  (https://k.example:6443)", "Global: h.example"}),
         "jjj\r"},
        {options("Harbor", true), "j\r"},
        {"  Harbor: (none)\n  Kubeconfig:  (https://k.example:6443)\n  Global: h.example\n  Back",
         "jjjj\r"},
        {options("Kubeconfig", true), k_up + k_enter},
        {"  Global: h.example\n  Back", "jjjjj\r"},
        {options("Global", true), k_enter},
        {"? Hostname [h.example]", k_enter},
        {"  Global: h.example\n  Back", k_up + k_enter},
        {options("Platform Core", true), k_enter},
        {menu("Platform Core", {"SMTP Client: secret=sec", "Back"}, 0), k_enter},
        {options("SMTP Client", true), "j\r"},
        {menu("Platform Core", {"SMTP Client: (none)", "Back"}, 0), "j\r"}},
       cleared},
      {"the Kubeconfig group through its sub-wizard",
       fresh(),
       {{settings_menu({"Name:", "Environment:", "SSH: (none)", "Harbor: (none)",
                        "Kubeconfig: (none)", "Global: (none)"}),
         "jjjj\r"},
        {options("Kubeconfig", false), k_enter},
        {"❯ Use default kubeconfig\n  Enter custom kubeconfig path\n  Enter cluster information "
         "manually",
         k_up + k_enter},
        {"? Kubernetes API server URL [https://kubernetes.default.svc]", k_enter},
        {"❯ Service Account Token\n  Client Certificate", k_enter},
        {"? Service account token", "tok\r"},
        {"  Kubeconfig:  (https://kubernetes.default.svc)\n  Global: (none)\n  Back",
         k_up + k_enter},
        {options("Platform Core", false), "j\r"}},
       manual_cluster},
      {"the SMTP entry shows the host without a secret",
       smtp_host,
       {{options("Platform Core", true), k_enter},
        {menu("Platform Core", {"SMTP Client: mail.example", "Back"}, 0), "j\r"}},
       smtp_host,
       false},
      {"a set SMTP password is emptied by clearing the client and configuring it again",
       smtp_password, clear_and_configure, smtp_emptied, false},
      {"Clear removes the Platform Core values",
       smtp_host,
       {{options("Platform Core", true), "j\r"}},
       no_platform_core,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default driver checks every step, so each awaited text, including the fragments that end
    // in "Back", must be the bottom of the screen.
    test::SectionDriver driver;
    config::Config config = c.start;
    const auto ran = driver.run(
        [&](WizardIo& io) {
          // Both functions change config in place and return only success or an error, so the
          // outcome is judged through config.
          return c.settings ? configure_settings(io, config) : configure_platform_core(io, config);
        },
        c.steps);
    // On failure the text comparison shows both configurations; the == check also covers fields
    // that the text form leaves out.
    EXPECT_EQ(settings_shown(ran, config), settings_shown(ok(), c.expected));
    EXPECT_TRUE(config == c.expected);
    // No typed password may appear anywhere in the terminal output.
    EXPECT_EQ(driver.pty().output().find("s3cret"), std::string::npos);
  }
}

}  // namespace
}  // namespace tessaly::cli::wizard

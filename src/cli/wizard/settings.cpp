// The Settings section: a menu of the general settings, each entry showing its current value,
// then the Platform Core options.

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/wizard/group_action.h"
#include "cli/wizard/prompts.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

// The same log target string is used by the SMTP and main wizard files, so their log lines share
// one target.
constexpr std::string_view k_target_settings = "tessaly_installer_cli::wizard::config";

// "{label}: {shown(group)}", or "{label}: (none)" without the group.
template <typename T, typename Shown>
std::string entry(std::string_view label, const std::optional<T>& group, Shown shown) {
  // An absent group shows "(none)", for example "Harbor: (none)" before Harbor is configured.
  return fmt::format("{}: {}", label, group ? shown(*group) : std::string("(none)"));
}

// configure_settings dispatches on these label prefixes with starts_with, so each label must keep
// a distinct prefix that matches its branch there, and "Back" must stay the exact text compared
// there.
std::vector<std::string> settings_entries(const config::Settings& settings) {
  return {
      fmt::format("Name: {}", settings.name),
      fmt::format("Environment: {}", settings.env),
      entry("SSH", settings.ssh,
            [](const config::SshConfig& ssh) { return fmt::format("user={}", ssh.user); }),
      entry("Harbor", settings.harbor,
            [](const config::HarborConfig& harbor) { return harbor.url; }),
      entry("Kubeconfig", settings.kube_config,
            [](const config::KubernetesCluster& cluster) {
              return fmt::format("{} ({})", cluster.name, cluster.server_url);
            }),
      entry("Global", settings.global,
            [](const config::GlobalApplicationValues& global) { return global.hostname; }),
      "Back",
  };
}

Result<config::SshConfig> configure_ssh(WizardIo& io,
                                        const std::optional<config::SshConfig>& current) {
  log::info(k_target_settings, "Configure SSH: {}", "SSH");
  config::SshConfig ssh;
  // Without a current SSH group the offers are "root" and the ed25519 key pair under ~/.ssh, so
  // pressing Enter three times gives a complete group.
  TRY_ASSIGN(ssh.user, prompt_text(io.terminal, "SSH user", current ? current->user : "root"));
  TRY_ASSIGN(std::string public_key,
             prompt_text(io.terminal, "Public key path",
                         current ? current->public_key.path.native() : "~/.ssh/id_ed25519.pub"));
  TRY_ASSIGN(std::string private_key,
             prompt_text(io.terminal, "Private key path",
                         current ? current->private_key.path.native() : "~/.ssh/id_ed25519"));
  // Taken literally: a leading "~" is expanded where the key is read.
  ssh.public_key.path = std::move(public_key);
  ssh.private_key.path = std::move(private_key);
  return ssh;
}

Result<config::HarborConfig> configure_harbor(WizardIo& io,
                                              const std::optional<config::HarborConfig>& current) {
  log::info(k_target_settings, "Configure Harbor: {}", "Harbor");
  // With no current group the URL and username are offered empty, so Enter leaves them empty,
  // while the password offers the default Harbor password.
  const config::HarborConfig now =
      current.value_or(config::HarborConfig{"", "", config::default_harbor_password()});
  config::HarborConfig harbor;
  TRY_ASSIGN(harbor.url, prompt_text(io.terminal, "Harbor URL", now.url));
  TRY_ASSIGN(harbor.username, prompt_text(io.terminal, "Harbor username", now.username));
  // No EmptyPassword is passed, so if the offered password is empty an empty line is asked again
  // rather than accepted.
  TRY_ASSIGN(harbor.password, prompt_password(io.terminal, "Harbor password", now.password));
  return harbor;
}

Result<config::GlobalApplicationValues> configure_global(
    WizardIo& io, const std::optional<config::GlobalApplicationValues>& current) {
  config::GlobalApplicationValues global;
  // With no current group no hostname is offered and Enter gives the empty hostname.
  TRY_ASSIGN(global.hostname,
             prompt_text(io.terminal, "Hostname", current ? current->hostname : ""));
  return global;
}

std::string smtp_entry(const std::optional<config::SmtpClientValues>& smtp) {
  // A group with an existing secret shows "secret={name}" instead of its host, matching the field
  // that takes precedence in the display.
  return entry("SMTP Client", smtp, [](const config::SmtpClientValues& values) {
    return values.existing_secret.empty() ? values.host
                                          : fmt::format("secret={}", values.existing_secret);
  });
}

// The Platform Core menu: the SMTP client until "Back"; the administrator is kept as it was.
Result<config::PlatformCoreApplicationValues> configure_platform_core_values(
    WizardIo& io, const std::optional<config::PlatformCoreApplicationValues>& current) {
  // Starting from a copy of the current values keeps every field this menu does not prompt for,
  // the administrator included.
  config::PlatformCoreApplicationValues values;
  if (current) values = *current;
  while (true) {
    // The menu is rebuilt on each pass so the SMTP entry shows the value just configured; the
    // cursor always returns to the first entry.
    TRY_ASSIGN(const std::string chosen,
               select_from_list(io.terminal, "Platform Core",
                                {smtp_entry(values.smtp_client), "Back"}, 0));
    if (chosen == "Back") return values;
    if (chosen.starts_with("SMTP Client")) {
      // The working SMTP group is moved into configure_smtp_client and replaced by its result,
      // which is the new, cleared or unchanged group.
      TRY_ASSIGN(values.smtp_client, configure_smtp_client(io, std::move(values.smtp_client)));
    }
  }
}

}  // namespace

Result<void> configure_settings(WizardIo& io, config::Config& config) {
  // Changes go to a working copy that reaches config only after "Back"; an error from any prompt
  // returns before that, leaving config.settings as it was.
  config::Settings working = config.settings;
  log::info(k_target_settings, "Configure settings: {}", "Settings");
  while (true) {
    // The entries are rebuilt from working on each pass, so the cursor returns to "Name" and every
    // entry shows its latest value.
    TRY_ASSIGN(const std::string chosen,
               select_from_list(io.terminal, "Settings", settings_entries(working), 0));
    if (chosen == "Back") break;
    if (chosen.starts_with("Name")) {
      TRY_ASSIGN(working.name, prompt_text(io.terminal, "Name", working.name));
    } else if (chosen.starts_with("Environment")) {
      TRY_ASSIGN(working.env, prompt_text(io.terminal, "Environment", working.env));
    } else if (chosen.starts_with("SSH")) {
      TRY(configure_group(io, "SSH", working.ssh,
                          [&](const auto& current) { return configure_ssh(io, current); }));
    } else if (chosen.starts_with("Harbor")) {
      TRY(configure_group(io, "Harbor", working.harbor,
                          [&](const auto& current) { return configure_harbor(io, current); }));
    } else if (chosen.starts_with("Kubeconfig")) {
      TRY(configure_group(io, "Kubeconfig", working.kube_config, [&](const auto& current) {
        return configure_kubernetes_cluster(io, "Kubeconfig", current);
      }));
    } else if (chosen.starts_with("Global")) {
      TRY(configure_group(io, "Global", working.global,
                          [&](const auto& current) { return configure_global(io, current); }));
    }
  }
  // After the settings menu ends, the Platform Core options always follow as part of the same
  // section.
  config.settings = std::move(working);
  return configure_platform_core(io, config);
}

Result<void> configure_platform_core(WizardIo& io, config::Config& config) {
  // Unlike configure_settings this works on config.platform_core directly, with no working copy.
  return configure_group(io, "Platform Core", config.platform_core, [&](const auto& current) {
    return configure_platform_core_values(io, current);
  });
}

}  // namespace tessaly::cli::wizard

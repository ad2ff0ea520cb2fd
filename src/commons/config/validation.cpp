/*
 * Implements the configuration-only checks of the steps. Most return at the first missing or
 * failing piece as a one-element list, while bundle_field_config_errors collects three field
 * groups in order and appends each group's converted errors. SSH failures go through ssh_check,
 * which converts SshConfig::validate failures together with the private key path. The certificate
 * checks dispatch on the alternative held in cert_manager.
 */
#include "commons/config/validation.h"

#include "commons/config/harbor_credentials.h"
#include "support/env.h"
#include "support/log.h"
#include "support/shown_name.h"

namespace tessaly::config {
namespace {

// Log target of the domain warning below.
constexpr std::string_view k_target_app_config = "installer_commons::config::app_config";

// Moves the elements of `more` to the end of `out`, keeping their order.
void append(std::vector<ConfigError>& out, std::vector<ConfigError> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// A group's failures become ConfigError values only when there are any.
std::vector<ConfigError> group_errors(const FieldErrors& group) {
  return group.empty() ? std::vector<ConfigError>{} : config_errors_from_validation(group);
}

// Null when the SSH settings pass, so callers treat a value as failure; the private key path goes
// to the conversion alongside the failures.
std::optional<std::vector<ConfigError>> ssh_check(const SshConfig& ssh) {
  FieldErrors failed = ssh.validate();
  if (failed.empty()) {
    return std::nullopt;
  }
  return ssh_validation_errors_to_config_errors(failed, ssh.private_key.path);
}

FieldErrors cert_manager_field_errors(const Config& config, const Http01Probe& probe) {
  FieldErrors group;
  // Dereferenced without a check: callers must only call this with cert_manager set, as
  // bundle_field_config_errors does.
  const CertManagerInput& cert_manager = *config.cert_manager;
  // Manual checks both files after expanding a leading tilde, keying each failure by its field.
  // Any alternative other than Manual and Dns01 falls to check_http01, which returns nothing
  // unless the alternative is Http01.
  if (const auto* manual = std::get_if<CertManagerInput::Manual>(&cert_manager.value)) {
    if (auto error = check_cert_file("Certificate file", expand_tilde(manual->cert_path))) {
      group.add("cert_path", std::move(*error));
    }
    if (auto error = check_cert_file("Private key file", expand_tilde(manual->key_path))) {
      group.add("key_path", std::move(*error));
    }
  } else if (const auto* dns01 = std::get_if<CertManagerInput::Dns01>(&cert_manager.value)) {
    // Only the emptiness of the credentials is checked here.
    if (dns01->credentials.empty()) {
      group.add("credentials", domain_validation_error("dns01_missing_credentials",
                                                       "DNS01 resolver credentials are required"));
    }
  } else if (auto error = check_http01(config, probe)) {
    group.add("http01", std::move(*error));
  }
  return group;
}

}  // namespace

std::optional<FieldError> check_http01(const Config& config, const Http01Probe& probe) {
  if (!config.cert_manager ||
      !std::holds_alternative<CertManagerInput::Http01>(config.cert_manager->value)) {
    return std::nullopt;
  }
  // A missing infrastructure and one without k8s_installation both get the unsupported error.
  const auto* k8s = config.infrastructure ? config.infrastructure->k8s_installation() : nullptr;
  if (k8s == nullptr) {
    return domain_validation_error(std::string(k_http01_failed_code),
                                   std::string(k_http01_unsupported_message));
  }
  // Without SSH settings the probe has no identity to log in with, so the check is skipped rather
  // than failed.
  if (!config.settings.ssh) {
    return std::nullopt;
  }
  std::string_view domain;
  // Without `global` the domain stays empty and the probe receives "".
  if (config.settings.global) {
    domain = config.settings.global->hostname;
  }
  std::vector<const KubernetesProvisioningNodeConfig*> nodes;
  // Control-plane nodes first, then workers, as the probe expects. The pointers refer into config,
  // which outlives the probe call.
  for (const auto& node : k8s->kuberenetes_cluster.control_plane_nodes) nodes.push_back(&node);
  for (const auto& node : k8s->kuberenetes_cluster.worker_nodes) nodes.push_back(&node);
  if (auto probed = probe(domain, nodes, *config.settings.ssh); !probed) {
    // The probe's error chain text becomes the message under the shared failure code.
    return domain_validation_error(std::string(k_http01_failed_code), probed.error().chain());
  }
  return std::nullopt;
}

std::vector<ConfigError> vm_provisioning_config_errors(const Config& config) {
  // Checks run in order and only the first failure is returned: SSH missing, SSH invalid, not
  // full_install, then empty OpenStack password.
  if (!config.settings.ssh) {
    return {ConfigError::MissedSshConfig{}};
  }
  if (auto failed = ssh_check(*config.settings.ssh)) {
    return std::move(*failed);
  }
  const auto* full = config.infrastructure ? config.infrastructure->full_install() : nullptr;
  if (full == nullptr) {
    return {ConfigError::MissedVmProvisioningConfig{}};
  }
  if (full->provider_credentials.openstack.password.empty()) {
    return {ConfigError::MissedCloudPassword{}};
  }
  return {};
}

std::vector<ConfigError> vm_validation_config_errors(const Config& config) {
  if (!config.settings.ssh) {
    return {ConfigError::MissedSshConfig{}};
  }
  return {};
}

std::vector<ConfigError> cluster_credentials_config_errors(const Config& config) {
  // Present SSH settings are validated even without infrastructure; absent SSH is an error only
  // when an infrastructure section exists.
  if (config.settings.ssh) {
    return ssh_check(*config.settings.ssh).value_or(std::vector<ConfigError>{});
  }
  if (config.infrastructure) {
    return {ConfigError::MissedSshConfig{}};
  }
  return {};
}

std::vector<ConfigError> kubeconfig_setup_config_errors(const Config& config) {
  // Either source is enough for kubeconfig setup.
  if (!config.infrastructure && !config.settings.kube_config) {
    return {ConfigError::InvalidConfiguration{}};
  }
  return {};
}

std::vector<ConfigError> harbor_config_errors(const Config& config) {
  // Three outcomes: a resolution error is returned as is, an empty result means no registry
  // account, and any resolved credentials pass.
  auto credentials = resolve_harbor_credentials(config.settings.harbor);
  if (!credentials) return {std::move(credentials.error())};
  if (!*credentials) return {ConfigError::MissedHarborConfig{}};
  return {};
}

std::vector<ConfigError> bundle_field_config_errors(const Config& config,
                                                    const Http01Probe& probe) {
  std::vector<ConfigError> out;
  if (config.settings.global) {
    FieldErrors group;
    const std::string& hostname = config.settings.global->hostname;
    if (auto error = check_platform_domain(hostname)) {
      // The error kind says only that the domain is missing or wrong: the rule it breaks (each
      // rule's check carries its own message) is named here.
      log::warn(k_target_app_config,
                "settings.global.hostname '{}' is not a valid domain: {}; give the platform's "
                "domain name alone, such as tessaly.example.com",
                shown_name(hostname), error->message.value_or(error->code));
      // The same error is kept as the field failure, so it reaches the caller besides the log
      // line.
      group.add("hostname", std::move(*error));
    }
    append(out, group_errors(group));
  }
  // Runs only when platform_core and its admin_user are both present; the failures are nested
  // under admin_user.
  if (config.platform_core && config.platform_core->admin_user) {
    FieldErrors group;
    group.merge("admin_user", validate_admin_user(*config.platform_core->admin_user));
    append(out, group_errors(group));
  }
  if (config.cert_manager) {
    // cert_manager is known to be set here, which cert_manager_field_errors relies on.
    append(out, group_errors(cert_manager_field_errors(config, probe)));
  }
  return out;
}

}  // namespace tessaly::config

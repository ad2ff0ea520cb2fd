#pragma once
// The configuration checks of the steps, as far as they concern the configuration alone. Each
// returns the step's ConfigError list (empty when the configuration suits the step). The steps
// add what needs more than the configuration (catalogue, providers) and their log lines.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.h"
#include "commons/config/config_error.h"
#include "commons/config/field_checks.h"
#include "support/result.h"

namespace tessaly::config {

// The HTTP-01 reachability probe: domain, nodes (control-plane first, then workers) and the SSH
// identity; fails with the failure text as the error (see commons/preflight).
using Http01Probe = std::function<Result<void>(
    std::string_view domain, std::span<const KubernetesProvisioningNodeConfig* const> nodes,
    const SshConfig& ssh)>;

inline constexpr std::string_view k_http01_failed_code = "http01_validation_failed";
inline constexpr std::string_view k_http01_unsupported_message =
    "HTTP01 validation is only supported  when VMs are only provisioned";
inline constexpr std::string_view k_http01_dns_failure =
    "DNS resolution failed: Failed to resolve domain name";

// The `http01` check of the certificate settings. Nothing unless `cert_manager` is http01. Without
// infrastructure, or with full_install: the "only supported" error. With k8s_installation but no
// `settings.ssh`: nothing. Otherwise the probe runs on `global.hostname` ("" without `global`)
// and the nodes; its failure text becomes the error's message. The probe itself refuses a
// domain that is not an IP address or a host name, before any network action.
std::optional<FieldError> check_http01(const Config& config, const Http01Probe& probe);

// VM provisioning: [MissedSshConfig] without `ssh`; the SSH field-check conversion when the SSH
// settings fail; [MissedCloudPassword] for full_install with an empty OpenStack password;
// [MissedVmProvisioningConfig] when the infrastructure is not full_install.
std::vector<ConfigError> vm_provisioning_config_errors(const Config& config);

// VM validation: [MissedSshConfig] without `ssh`.
std::vector<ConfigError> vm_validation_config_errors(const Config& config);

// Node-credential gathering: the SSH field-check conversion when `ssh` is present and fails;
// [MissedSshConfig] without `ssh` while an infrastructure section exists.
std::vector<ConfigError> cluster_credentials_config_errors(const Config& config);

// Kubeconfig setup: [InvalidConfiguration] when neither `infrastructure` nor
// `settings.kube_config` is set.
std::vector<ConfigError> kubeconfig_setup_config_errors(const Config& config);

// Registry: [MissedHarborConfig] when resolve_harbor_credentials gives none, [InvalidHarborHost]
// when the host it resolves is not host[:port].
std::vector<ConfigError> harbor_config_errors(const Config& config);

// Bundle step, the three field groups in order: the platform domain (only with `global`), the
// administrator (only with `platform_core.admin_user`), the certificate settings (only with
// `cert_manager`; `http01` through the probe).
std::vector<ConfigError> bundle_field_config_errors(const Config& config, const Http01Probe& probe);

}  // namespace tessaly::config

/*
 * Maps each InstallerErrorKind to a message prefix and an exit status through one table, and turns
 * a failed executor's error into an InstallerError whose kind is picked by the executor's display
 * name.
 */
#include "commons/installer/installer_error.h"

#include <array>

#include <fmt/format.h>

namespace tessaly {
namespace {

struct KindInfo {
  std::string_view prefix;
  int exit_code;
};

// A kind's underlying value indexes this table, so the entries must follow the enum's order; at()
// throws std::out_of_range for a value past the eighth entry.
constexpr std::array<KindInfo, 8> k_kinds = {{
    {"missing configuration", 63},
    {"configuration error", 64},
    {"vm provisioning", 65},
    {"kubernetes provisioning", 66},
    {"kubeconfig setup", 68},
    {"cert-manager", 69},
    {"product install", 70},
    {"state store", 71},
}};

const KindInfo& info(InstallerErrorKind kind) { return k_kinds.at(static_cast<std::size_t>(kind)); }

}  // namespace

InstallerError::InstallerError(InstallerErrorKind kind, Error error)
    : m_kind(kind), m_payload(std::move(error)) {}

InstallerError::InstallerError(config::ConfigError error)
    : m_kind(InstallerErrorKind::Configuration), m_payload(std::move(error)) {}

std::string InstallerError::to_string() const {
  if (const auto* config = config_error()) {
    return fmt::format("{}: {}", info(m_kind).prefix, config->to_string());
  }
  // error() cannot be null here: the payload holds one of two alternatives and the configuration
  // one returned above.
  return fmt::format("{}: {}", info(m_kind).prefix, error()->message());
}

int InstallerError::exit_code() const { return exit_code_for(m_kind); }

int exit_code_for(InstallerErrorKind kind) { return info(kind).exit_code; }

InstallerError error_kind_for_executor(std::string_view display_name, Error error) {
  struct Entry {
    std::string_view name;
    InstallerErrorKind kind;
  };
  static constexpr Entry k_table[] = {
      {"Provision Virtual Machines", InstallerErrorKind::VmProvisioning},
      {"Validate provisioned VMs", InstallerErrorKind::VmProvisioning},
      {"Kubernetes Cluster Provisioning", InstallerErrorKind::KubernetesProvisioning},
      {"Gather cluster credentials", InstallerErrorKind::KubernetesProvisioning},
      {"Validate node connectivity", InstallerErrorKind::KubernetesProvisioning},
      {"Provision Kubernetes cluster (RKE2)", InstallerErrorKind::KubernetesProvisioning},
      {"Pre-flight Kubernetes capability checks", InstallerErrorKind::KubernetesProvisioning},
      {"Kubernetes Credentials Setup", InstallerErrorKind::KubeconfigSetup},
      {"CertManager", InstallerErrorKind::CertManager},
      {"NamespaceLabelEnsurer", InstallerErrorKind::CertManager},
  };
  // Linear search, exact match; "Validate node connectivity" gives KubernetesProvisioning, both
  // "CertManager" and "NamespaceLabelEnsurer" give CertManager, and a name differing only in case
  // falls through.
  for (const auto& entry : k_table) {
    if (entry.name == display_name) return InstallerError(entry.kind, std::move(error));
  }
  return InstallerError(InstallerErrorKind::ProductInstall, std::move(error));
}

}  // namespace tessaly

#pragma once
// TelemetryEvent: the one run record of an installation (version, infrastructure, bundles, step
// outcomes, tool versions, configuration error codes, where the run failed), and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly {

enum class StepOutcome : std::uint8_t { Completed, Skipped, Failed };

// "completed", "skipped", "failed".
std::string_view step_outcome_text(StepOutcome outcome);

// One per installer error kind, in the kinds' order; the installer names this enumeration
// `InstallerErrorKind`.
enum class ErrorCategory : std::uint8_t {
  MissingConfiguration,
  Configuration,
  VmProvisioning,
  KubernetesProvisioning,
  KubeconfigSetup,
  CertManager,
  ProductInstall,
  StateStore,
};

// "missing_configuration", "configuration", "vm_provisioning", "kubernetes_provisioning",
// "kubeconfig_setup", "cert_manager", "product_install", "state_store".
std::string_view error_category_text(ErrorCategory category);

struct TelemetryStep {
  std::string id;
  std::string name;
  StepOutcome outcome = StepOutcome::Completed;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> error_category;

  friend bool operator==(const TelemetryStep&, const TelemetryStep&) = default;
};

struct TelemetryBundle {
  std::string name;
  std::string version;
  friend bool operator==(const TelemetryBundle&, const TelemetryBundle&) = default;
};

struct TelemetryDependency {
  std::string name;
  std::optional<std::string> version;
  friend bool operator==(const TelemetryDependency&, const TelemetryDependency&) = default;
};

struct TelemetryEvent {
  std::string installer_version;
  std::string deployment_id;
  std::optional<std::string> install_mode;  // "new", "upgrade", "add_modules"
  std::optional<std::string> install_kind;  // "full_install", "k8s_installation"
  std::optional<std::string> provider;      // "virtuozzo"
  std::vector<TelemetryBundle> bundles;
  std::optional<std::string> ssl_option;  // "manual", "http01", "dns01"
  std::optional<std::uint64_t> vm_count;
  std::optional<std::uint64_t> k8s_cluster_size;
  std::optional<std::string> k8s_version;  // no part of the system sets it
  std::optional<std::string> domain;
  std::vector<TelemetryStep> steps;
  std::vector<TelemetryDependency> dependencies;
  std::vector<std::string> validation_errors;
  std::optional<std::string> failed_step;
  std::optional<std::string> error_category;
  std::uint32_t charts_deployed = 0;  // never sent
  std::uint32_t charts_existing = 0;  // never sent

  friend bool operator==(const TelemetryEvent&, const TelemetryEvent&) = default;
};

// The record as sent: keys in field order; empty `deployment_id`, absent optionals and empty
// lists left out; the two chart counters never included.
nlohmann::ordered_json telemetry_event_json(const TelemetryEvent& event);

}  // namespace tessaly

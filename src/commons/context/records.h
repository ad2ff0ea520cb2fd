#pragma once
// The run-state records that steps hand to later steps and to a resumed run: machines, node
// endpoints and preflight results. They are plain values; their YAML forms are in
// records_yaml.h.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/secret.h"

namespace tessaly {

enum class VMRole : std::uint8_t { Master, Worker };

// "Master" or "Worker"; also the debug form.
std::string_view vm_role_name(VMRole role);

struct ProvisionedVM {
  std::string name;
  std::string ip_address;  // as the provider reported it, not parsed
  VMRole role = VMRole::Master;

  friend bool operator==(const ProvisionedVM&, const ProvisionedVM&) = default;
};

struct PrivateKeyPath {
  std::filesystem::path path;
  friend bool operator==(const PrivateKeyPath&, const PrivateKeyPath&) = default;
};

// Never written to the state file: writing one fails.
struct Password {
  SecretString password;  // wiped on release
  friend bool operator==(const Password&, const Password&) = default;
};

using NodeAuthentication = std::variant<PrivateKeyPath, Password>;

// `PrivateKeyPath("…")` or `Password(***)`.
std::string debug_string(const NodeAuthentication& authentication);

struct NodeCredentials {
  std::string hostname;
  std::uint16_t ssh_port = 22;
  std::string ssh_user;
  NodeAuthentication authentication;

  friend bool operator==(const NodeCredentials&, const NodeCredentials&) = default;
};

struct ClusterCredentials {
  std::vector<NodeCredentials> control_plane_nodes;  // the first one serves the kubeconfig
  std::vector<NodeCredentials> worker_nodes;

  friend bool operator==(const ClusterCredentials&, const ClusterCredentials&) = default;
};

struct CheckResult {
  std::string id;
  std::string name;
  bool passed = false;
  bool critical = false;
  std::string message;

  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// Kept as loaded: nothing derives the counts from `checks`.
struct PreflightResults {
  bool all_critical_passed = false;
  bool all_passed = false;
  std::vector<CheckResult> checks;
  std::uint64_t passed_count = 0;
  std::uint64_t failed_count = 0;
  std::uint64_t critical_failures = 0;
  std::uint64_t warnings = 0;

  friend bool operator==(const PreflightResults&, const PreflightResults&) = default;
};

}  // namespace tessaly

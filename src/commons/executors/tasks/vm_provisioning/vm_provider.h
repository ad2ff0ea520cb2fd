#pragma once
// VmProvider: a cloud that creates the cluster's machines, and what it is built from and returns.
// The provisioning step builds one provider per run, calls provision() once and releases it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/infrastructure.h"
#include "commons/config/settings.h"
#include "commons/context/records.h"
#include "commons/executors/tool_dependency.h"
#include "support/result.h"

namespace tessaly {

// What a provisioning run produced. Absent optional fields leave the run data as it was.
struct ProvisionResult {
  std::vector<ProvisionedVM> vms;  // in the order the provider delivers them
  std::optional<std::string> kube_api_address;
  std::optional<bool> rke2_cloud_init_enabled;

  friend bool operator==(const ProvisionResult&, const ProvisionResult&) = default;
};

class VmProvider {
 public:
  virtual ~VmProvider() = default;

  // Field names and values for diagnostics; passwords and passphrases masked.
  virtual std::string debug_string() const = 0;
  // Names the cloud ("Virtuozzo Cloud (OpenStack)").
  virtual std::string_view name() const = 0;
  // The tools the provider runs. Nothing consults them: the step declares none.
  virtual std::vector<ToolDependency> dependencies() const = 0;
  // Creates the machines. Blocks; a stop request winds the work down and fails. The error is a
  // single message, passed on unchanged by the step.
  virtual Result<ProvisionResult> provision(std::stop_token stop) const = 0;
};

// The provider's record: owned copies taken from the context when the step runs.
struct VmProviderRecord {
  std::filesystem::path work_dir;  // the state directory
  config::OpenStackConfig openstack_credentials;
  config::VMConfig vm_config;
  config::SshConfig ssh_config;
};

// Builds the provider of one run from its record.
using VmProviderFactory = std::function<std::unique_ptr<VmProvider>(VmProviderRecord record)>;

}  // namespace tessaly

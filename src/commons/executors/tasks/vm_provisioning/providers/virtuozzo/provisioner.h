#pragma once
// VirtuozzoProvider: machines in an OpenStack cloud, created by a generated Terraform project.
// provision() is the Terraform run (terraform_run.cpp).

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/terraform_run.h"
#include "commons/executors/tasks/vm_provisioning/vm_provider.h"

namespace tessaly {

class VirtuozzoProvider final : public VmProvider {
 public:
  explicit VirtuozzoProvider(VmProviderRecord record, TerraformSettings settings = {});

  // "VirtuozzoProvider { work_dir: …, openstack_credentials: OpenStackConfig { … }, vm_config:
  // VMConfig { … }, ssh_config: SshConfig { … } }", the password and the passphrase as "***".
  std::string debug_string() const override;
  // "Virtuozzo Cloud (OpenStack)".
  std::string_view name() const override;
  // terraform.
  std::vector<ToolDependency> dependencies() const override;
  Result<ProvisionResult> provision(std::stop_token stop) const override;

  const VmProviderRecord& record() const { return m_record; }
  const TerraformSettings& settings() const { return m_settings; }

 private:
  VmProviderRecord m_record;
  TerraformSettings m_settings;
};

// The step's default factory: a VirtuozzoProvider with `settings`.
VmProviderFactory virtuozzo_provider_factory(TerraformSettings settings = {});

}  // namespace tessaly

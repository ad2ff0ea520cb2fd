#pragma once
// ProvisionVmsExecutor: the step "Provision Virtual Machines", first child of the `vm` stage. It
// builds a VM provider from the configuration, lets it create the machines and records them in
// the run data (`state.vms`), where the later steps find them.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/executor.h"
#include "commons/executors/tasks/vm_provisioning/vm_provider.h"

namespace tessaly {

class ProvisionVmsExecutor final : public Executor {
 public:
  // Provisions with a VirtuozzoProvider.
  ProvisionVmsExecutor();
  // Provisions with the providers `factory` builds.
  explicit ProvisionVmsExecutor(VmProviderFactory factory);

  // "Provision Virtual Machines".
  std::string_view name() const override;
  // "provision_virtual_machines".
  std::string id() const override;
  // Needs the full_install infrastructure, then the ssh section (in that order: the reverse of
  // validate). Builds the provider from copies of the state directory, the OpenStack settings,
  // the VM settings and the ssh section, and runs it. On success `state.vms` is replaced (an
  // empty list included) and the optional results replace theirs only when present; on failure
  // the provider's error is returned unchanged and the context is untouched.
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // 300 seconds, whatever the configuration.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // The first failing rule: no ssh section; the ssh checks; the infrastructure is not
  // full_install (logged at error); an empty OpenStack password. Nothing when all pass.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // The `vm` stage's fingerprint (infrastructure and ssh sections).
  std::string config_fingerprint(const InstallContext& ctx) const override;

 private:
  VmProviderFactory m_factory;
};

}  // namespace tessaly

/*
 * Runs the VM provisioning step. execute checks that the configuration is a full install with SSH
 * settings. It then builds a provider through the stored factory, provisions the machines and
 * copies the results into the context's state. validate reports configuration errors ahead of
 * time, and config_fingerprint ties the step to the infrastructure and SSH sections.
 */
#include "commons/executors/tasks/vm_provisioning/executors/provision_vms.h"

#include <algorithm>
#include <utility>

#include "commons/config/validation.h"
#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/executors/step_id.h"
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/provisioner.h"
#include "support/log.h"

namespace tessaly {
namespace {

// The log target shared by every log line of this step.
constexpr std::string_view k_provision_vms_target =
    "installer_commons::executors::tasks::vm_provisioning::executors::provision_vms";
constexpr std::string_view k_provision_vms_name = "Provision Virtual Machines";
constexpr std::uint64_t k_provision_vms_seconds = 300;
constexpr std::string_view k_not_full_install_line =
    "Trying to execute VM provisioning, but infrastructure.type is not `full_install`";

}  // namespace

// The default constructor uses the Virtuozzo factory. The other constructor takes any factory
// producing a VmProvider.
ProvisionVmsExecutor::ProvisionVmsExecutor() : m_factory(virtuozzo_provider_factory()) {}

ProvisionVmsExecutor::ProvisionVmsExecutor(VmProviderFactory factory)
    : m_factory(std::move(factory)) {}

std::string_view ProvisionVmsExecutor::name() const { return k_provision_vms_name; }

std::string ProvisionVmsExecutor::id() const { return to_snake_case(k_provision_vms_name); }

Result<void> ProvisionVmsExecutor::execute(InstallContext& ctx, std::stop_token stop) {
  const auto& infrastructure = ctx.config.infrastructure;
  const auto* full = infrastructure ? infrastructure->full_install() : nullptr;
  // This check runs before the SSH check, so a configuration missing both reports the
  // infrastructure error.
  if (full == nullptr) {
    log::error(k_provision_vms_target, k_not_full_install_line);
    return Error("VM provisioning requires infrastructure.type == full_install");
  }
  if (!ctx.config.settings.ssh) {
    log::error(k_provision_vms_target,
               "Trying to execute VM provisioning, but no SSH config found");
    return Error("No SSH config found");
  }
  const std::unique_ptr<VmProvider> provider =
      m_factory(VmProviderRecord{ctx.state_dir, full->provider_credentials.openstack,
                                 full->vm_config, *ctx.config.settings.ssh});
  log::info(k_provision_vms_target, "Provisioning VMs using {}...", provider->name());
  // The stop token goes to the provider. Any error returns here before the state is touched, so a
  // failed run leaves the earlier results in place.
  TRY_ASSIGN(auto result, provider->provision(std::move(stop)));
  log::info(k_provision_vms_target, "✓ Provisioned {} VMs", result.vms.size());
  if (result.kube_api_address) ctx.state.kube_api_address = std::move(result.kube_api_address);
  if (result.rke2_cloud_init_enabled) {
    ctx.state.rke2_cloud_init_enabled = result.rke2_cloud_init_enabled;
  }
  ctx.state.vms = std::move(result.vms);
  return ok();
}

std::uint64_t ProvisionVmsExecutor::estimated_duration(const InstallContext& /*ctx*/) const {
  return k_provision_vms_seconds;
}

std::optional<std::vector<config::ConfigError>> ProvisionVmsExecutor::validate(
    const InstallContext& ctx) const {
  std::vector<config::ConfigError> errors = config::vm_provisioning_config_errors(ctx.config);
  // An empty error list maps to nullopt, which signals a valid configuration.
  if (errors.empty()) return std::nullopt;
  // The full-install mismatch is logged with the same line that execute uses, and it is also
  // returned with the other errors.
  if (std::ranges::any_of(errors, [](const config::ConfigError& error) {
        return error.is<config::ConfigError::MissedVmProvisioningConfig>();
      })) {
    log::error(k_provision_vms_target, k_not_full_install_line);
  }
  return errors;
}

std::string ProvisionVmsExecutor::config_fingerprint(const InstallContext& ctx) const {
  // The fingerprint depends only on the infrastructure and SSH sections, so changes to any other
  // settings leave it unchanged.
  return stage_fingerprint(ctx.config.infrastructure, ctx.config.settings.ssh);
}

}  // namespace tessaly

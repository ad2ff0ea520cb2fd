/*
 * Builds the Virtuozzo provider and its factory, and renders the provider's fields as debug text.
 * The provider stores the record and the Terraform settings it was given at construction.
 * debug_string formats these through config::DebugStruct: it passes credentials and SSH config to
 * their own debug_string overloads and formats the VM config with a local helper.
 */
#include "commons/executors/tasks/vm_provisioning/providers/virtuozzo/provisioner.h"

#include <utility>

#include "commons/config/debug_form.h"

namespace tessaly {
namespace {

// Counts go in raw and unquoted, while flavors and the name prefix go in as text.
std::string vm_config_debug_string(const config::VMConfig& vm) {
  return config::DebugStruct("VMConfig")
      .raw("master_count", std::to_string(vm.master_count))
      .raw("worker_count", std::to_string(vm.worker_count))
      .text("master_flavor", vm.master_flavor)
      .text("worker_flavor", vm.worker_flavor)
      .text("vm_name_prefix", vm.vm_name_prefix)
      .finish();
}

}  // namespace

VirtuozzoProvider::VirtuozzoProvider(VmProviderRecord record, TerraformSettings settings)
    : m_record(std::move(record)), m_settings(std::move(settings)) {}

std::string VirtuozzoProvider::debug_string() const {
  return config::DebugStruct("VirtuozzoProvider")
      .path("work_dir", m_record.work_dir)
      .raw("openstack_credentials", config::debug_string(m_record.openstack_credentials))
      .raw("vm_config", vm_config_debug_string(m_record.vm_config))
      .raw("ssh_config", config::debug_string(m_record.ssh_config))
      .finish();
}

std::string_view VirtuozzoProvider::name() const { return "Virtuozzo Cloud (OpenStack)"; }

std::vector<ToolDependency> VirtuozzoProvider::dependencies() const {
  return {terraform_dependency()};
}

VmProviderFactory virtuozzo_provider_factory(TerraformSettings settings) {
  // The settings are moved into the lambda once. Each call copies them into the new provider, so
  // every provider holds its own settings.
  return [settings = std::move(settings)](VmProviderRecord record) -> std::unique_ptr<VmProvider> {
    return std::make_unique<VirtuozzoProvider>(std::move(record), settings);
  };
}

}  // namespace tessaly

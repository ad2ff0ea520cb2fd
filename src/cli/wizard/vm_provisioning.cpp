/*
 * Builds the full-install infrastructure: the VM counts, flavors and name prefix, then the
 * OpenStack credentials, replacing config.infrastructure at the end. When no OpenStack values
 * exist yet, the credentials start from built-in site defaults, and their UUID strings are parsed
 * only then.
 */
#include <string>
#include <utility>

#include "build_settings.h"
#include "cli/wizard/infrastructure.h"
#include "cli/wizard/prompts.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

constexpr std::string_view k_vm_provisioning_log_target =
    "tessaly_installer_cli::wizard::vm_provisioning";

// Turns a failed parse of a built-in UUID into an error naming the setting and its text.
Result<Uuid> site_default_uuid(std::string_view setting, std::string_view text) {
  auto uuid = Uuid::parse(text);
  if (!uuid) return Error::format("The built-in {} '{}' is not a UUID", setting, text);
  return *uuid;
}

}  // namespace

Result<config::OpenStackConfig> site_default_openstack_config() {
  config::OpenStackConfig defaults;
  defaults.auth_url = settings::k_default_openstack_auth_url;
  defaults.username = settings::k_default_openstack_username;
  defaults.password = config::default_openstack_password();
  defaults.domain_name = settings::k_default_openstack_domain;
  // The tenant and network names both default to the built-in username.
  defaults.tenant_name = settings::k_default_openstack_username;
  defaults.network_name = settings::k_default_openstack_username;
  TRY_ASSIGN(defaults.network_uuid,
             site_default_uuid("network UUID", settings::k_default_openstack_network_uuid));
  TRY_ASSIGN(defaults.image_uuid,
             site_default_uuid("image UUID", settings::k_default_openstack_image_uuid));
  return defaults;
}

Result<void> configure_vm_provisioning(WizardIo& io, config::Config& config) {
  // current is null both when there is no infrastructure and when the infrastructure is not a full
  // install, and then the VM values start from a default VMConfig and the provider from the site
  // defaults.
  const auto* current = config.infrastructure ? config.infrastructure->full_install() : nullptr;
  config::VMConfig vm = current ? current->vm_config : config::VMConfig{};
  std::optional<config::OpenStackConfig> provider;
  if (current) provider = current->provider_credentials.openstack;

  log::info(k_vm_provisioning_log_target, "Configure VM provisioning: {}", "VM provisioning");
  Terminal& terminal = io.terminal;
  TRY_ASSIGN(vm.master_count,
             prompt_count(terminal, "Number of control-plane nodes", vm.master_count));
  TRY_ASSIGN(vm.worker_count, prompt_count(terminal, "Number of worker nodes", vm.worker_count));
  TRY_ASSIGN(vm.master_flavor, prompt_text(terminal, "Master flavor", vm.master_flavor));
  TRY_ASSIGN(vm.worker_flavor, prompt_text(terminal, "Worker flavor", vm.worker_flavor));
  TRY_ASSIGN(vm.vm_name_prefix, prompt_text(terminal, "VM name prefix", vm.vm_name_prefix));
  // OpenStack is the only provider: the choice only confirms it.
  TRY(select_from_list(terminal, "Cloud provider", {"OpenStack / Virtuozzo"}));
  TRY_ASSIGN(auto openstack, configure_openstack_provider(io, std::move(provider)));

  // The whole infrastructure is replaced, so an earlier setup of another kind is discarded once
  // this section completes.
  config.infrastructure = config::Infrastructure{
      config::Infrastructure::FullInstall{std::move(vm), config::Provider{std::move(openstack)}}};
  return ok();
}

Result<config::OpenStackConfig> configure_openstack_provider(
    WizardIo& io, std::optional<config::OpenStackConfig> current) {
  log::info(k_vm_provisioning_log_target, "Configure OpenStack provider: {}", "OpenStack provider");
  config::OpenStackConfig values;
  // Existing values are moved in and used as the offers; only when there are none can the built-in
  // UUIDs fail the section.
  if (current) {
    values = std::move(*current);
  } else {
    TRY_ASSIGN(values, site_default_openstack_config());
  }
  Terminal& terminal = io.terminal;
  TRY_ASSIGN(values.auth_url, prompt_text(terminal, "Auth URL", values.auth_url));
  TRY_ASSIGN(values.username, prompt_text(terminal, "Username", values.username));
  // No EmptyPassword is passed, so an empty offered password makes an empty line be asked again.
  TRY_ASSIGN(values.password, prompt_password(terminal, "Password", values.password));
  TRY_ASSIGN(values.domain_name, prompt_text(terminal, "Domain name", values.domain_name));
  TRY_ASSIGN(values.tenant_name, prompt_text(terminal, "Tenant/project name", values.tenant_name));
  TRY_ASSIGN(values.network_name, prompt_text(terminal, "Network name", values.network_name));
  TRY_ASSIGN(values.network_uuid, prompt_uuid(terminal, "Network UUID", values.network_uuid));
  TRY_ASSIGN(values.image_uuid, prompt_uuid(terminal, "Image UUID", values.image_uuid));
  return values;
}

}  // namespace tessaly::cli::wizard

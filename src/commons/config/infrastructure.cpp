/*
 * Supplies the default VM flavors, name prefix and OpenStack password, the YAML type name of the
 * active infrastructure variant, and the diagnostic form of an OpenStack login.
 */
#include "commons/config/infrastructure.h"

#include "commons/config/debug_form.h"
#include "commons/config/settings.h"

namespace tessaly::config {

std::string default_master_flavor() { return "va-2-8"; }
std::string default_worker_flavor() { return "va-8-16"; }
std::string default_vm_name_prefix() { return "k8s"; }

SecretString default_openstack_password() { return secret_env_var("VIRTUOZZO_PASSWORD"); }

std::string_view Infrastructure::type_name() const {
  // Index 0 is FullInstall, the variant's first alternative; every other index is taken as
  // K8sInstallation.
  return value.index() == 0 ? "full_install" : "k8s_installation";
}

// The UUIDs are written through raw as their to_string text, while the password is masked.
std::string debug_string(const OpenStackConfig& value) {
  return DebugStruct("OpenStackConfig")
      .text("auth_url", value.auth_url)
      .text("username", value.username)
      .secret("password", value.password)
      .text("domain_name", value.domain_name)
      .text("tenant_name", value.tenant_name)
      .text("network_name", value.network_name)
      .raw("network_uuid", value.network_uuid.to_string())
      .raw("image_uuid", value.image_uuid.to_string())
      .finish();
}

}  // namespace tessaly::config

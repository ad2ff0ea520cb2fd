#pragma once
// The `infrastructure` section of a cloud-VM (full_install) configuration the tests share: VMs of
// flavours "small" and "large" on a test OpenStack, laid out as the configuration writer writes
// it, so that a golden test of the writer can hold its output against the same text.

#include <string>

#include <fmt/format.h>

namespace tessaly::testing {

inline constexpr const char* k_cloud_auth_url = "https://keystone.example:5000/v3";
inline constexpr const char* k_cloud_network_uuid = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
inline constexpr const char* k_cloud_image_uuid = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";

// `masters` control-plane and `workers` worker VMs named after `prefix`.
inline std::string full_install_yaml(int masters, int workers, const std::string& prefix) {
  return fmt::format(R"(infrastructure:
  type: full_install
  vm_config:
    master_count: {}
    worker_count: {}
    master_flavor: small
    worker_flavor: large
    vm_name_prefix: {}
  provider_credentials:
    provider: virtuozzo
    auth_url: {}
    username: admin
    domain_name: Default
    tenant_name: tenant
    network_name: net
    network_uuid: {}
    image_uuid: {}
)",
                     masters, workers, prefix, k_cloud_auth_url, k_cloud_network_uuid,
                     k_cloud_image_uuid);
}

}  // namespace tessaly::testing

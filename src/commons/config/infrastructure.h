#pragma once
// The `infrastructure` section: where the cluster comes from.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/secret.h"
#include "support/uuid.h"

namespace tessaly::config {

std::string default_master_flavor();   // "va-2-8"
std::string default_worker_flavor();   // "va-8-16"
std::string default_vm_name_prefix();  // "k8s"
// VIRTUOZZO_PASSWORD when set and valid UTF-8 (empty included), else the empty text.
SecretString default_openstack_password();

inline constexpr std::uint64_t k_default_master_count = 3;
inline constexpr std::uint64_t k_default_worker_count = 2;

struct VMConfig {
  std::uint64_t master_count = k_default_master_count;
  std::uint64_t worker_count = k_default_worker_count;
  std::string master_flavor = default_master_flavor();
  std::string worker_flavor = default_worker_flavor();
  std::string vm_name_prefix = default_vm_name_prefix();

  friend bool operator==(const VMConfig&, const VMConfig&) = default;
};

// Login to an OpenStack cloud. `password` has no YAML key: every reading fills it from
// default_openstack_password(), and it is never written.
struct OpenStackConfig {
  std::string auth_url;
  std::string username;
  SecretString password;
  std::string domain_name;
  std::string tenant_name;
  std::string network_name;
  Uuid network_uuid;
  Uuid image_uuid;

  friend bool operator==(const OpenStackConfig&, const OpenStackConfig&) = default;
};

// The cloud of `full_install`. Its single variant, `OpenStack`, is named "openstack" or
// "virtuozzo" in YAML.
struct Provider {
  OpenStackConfig openstack;

  friend bool operator==(const Provider&, const Provider&) = default;
};

struct KubernetesProvisioningNodeConfig {
  std::string hostname;
  std::optional<std::uint16_t> ssh_port;
  std::optional<std::string> ssh_user;
  // Path of this node's SSH private key.
  std::optional<std::string> authentication;

  friend bool operator==(const KubernetesProvisioningNodeConfig&,
                         const KubernetesProvisioningNodeConfig&) = default;
};

struct KubernetesClusterConfig {
  std::vector<KubernetesProvisioningNodeConfig> control_plane_nodes;
  std::vector<KubernetesProvisioningNodeConfig> worker_nodes;

  friend bool operator==(const KubernetesClusterConfig&, const KubernetesClusterConfig&) = default;
};

// Internally tagged on `type`.
struct Infrastructure {
  struct FullInstall {
    VMConfig vm_config;
    Provider provider_credentials;

    friend bool operator==(const FullInstall&, const FullInstall&) = default;
  };
  struct K8sInstallation {
    // The key is spelled "kuberenetes_cluster" in configuration files.
    KubernetesClusterConfig kuberenetes_cluster;

    friend bool operator==(const K8sInstallation&, const K8sInstallation&) = default;
  };

  std::variant<FullInstall, K8sInstallation> value;

  const FullInstall* full_install() const { return std::get_if<FullInstall>(&value); }
  const K8sInstallation* k8s_installation() const { return std::get_if<K8sInstallation>(&value); }
  // "full_install" or "k8s_installation".
  std::string_view type_name() const;

  friend bool operator==(const Infrastructure&, const Infrastructure&) = default;
};

// Diagnostic form; the password shows as "***".
std::string debug_string(const OpenStackConfig& value);

}  // namespace tessaly::config

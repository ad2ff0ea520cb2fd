#pragma once
// Fingerprint encodings of the cluster configuration, shared by the stages, their steps and the
// kubeconfig step: the infrastructure section, node lists, the ssh settings and the stage
// fingerprints built from them.

#include <optional>
#include <string>
#include <vector>

#include "commons/config/infrastructure.h"
#include "commons/config/settings.h"
#include "commons/executors/fingerprint.h"

namespace tessaly {

// Variant index word (0 full_install, 1 k8s_installation), then the variant's fields.
// full_install: counts, flavors, prefix, the OpenStack texts (never the password) and the two
// network/image UUIDs. k8s_installation: the control-plane list, then the worker list.
void hash_into(const config::Infrastructure& infrastructure, FingerprintBuffer& out);

// A node list: count word, then per node the hostname, optional port, optional user and
// optional authentication text.
void hash_node_configs(const std::vector<config::KubernetesProvisioningNodeConfig>& nodes,
                       FingerprintBuffer& out);

// The ssh settings: user, both key paths by the path rule, the optional passphrase.
void encode_ssh_section(const config::SshConfig& ssh, FingerprintBuffer& out);
// The k8s stage's fingerprint: presence of infrastructure and its encoding.
std::string stage_fingerprint(const std::optional<config::Infrastructure>& infrastructure);
// The vm stage's fingerprint: the above, then the presence of ssh and its encoding. The first
// vm step carries the same one.
std::string stage_fingerprint(const std::optional<config::Infrastructure>& infrastructure,
                              const std::optional<config::SshConfig>& ssh);

}  // namespace tessaly

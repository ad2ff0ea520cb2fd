#pragma once
// ClusterCredentialsExecutor: the step "Gather cluster credentials", first child of the `k8s`
// stage. It decides which machines form the cluster and how each is reached over SSH, and
// stores the answer in the run data (`state.credentials`) for the later steps: the machines the
// `vm` stage provisioned when there are any, else the configured `k8s_installation` nodes.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config.h"
#include "commons/config/infrastructure.h"
#include "commons/config/settings.h"
#include "commons/context/records.h"
#include "commons/executors/executor.h"

namespace tessaly {

// One NodeCredentials per configured node, in order: the node's hostname, its port or 22, its
// user or the ssh section's, and as PrivateKeyPath its authentication text (taken as a path,
// unexpanded, whatever it holds) or the ssh section's private key path. Cannot fail.
std::vector<NodeCredentials> node_credentials_from_config(
    const config::SshConfig& ssh,
    const std::vector<config::KubernetesProvisioningNodeConfig>& nodes);

// The configured k8s_installation nodes as the step takes them when no machines were provisioned:
// node_credentials_from_config of both lists (an empty control plane included). Fails with "No
// SSH settings found" or "Cluster credentials from config require infrastructure.type ==
// k8s_installation".
Result<ClusterCredentials> cluster_credentials_from_config(const config::Config& config);

class ClusterCredentialsExecutor final : public Executor {
 public:
  // "Gather cluster credentials".
  std::string_view name() const override;
  // "gather_cluster_credentials".
  std::string id() const override;
  // With provisioned machines (`state.vms` present, an empty list included): one node per
  // machine on port 22 with the ssh section's user and key path, masters and workers in machine
  // order, each logged; fails with "No SSH settings found" or "No master nodes were
  // provisioned". Without: the configured k8s_installation nodes (an empty control plane is
  // accepted); fails with "No SSH settings found" or "Cluster credentials from config require
  // infrastructure.type == k8s_installation". Only a success replaces `state.credentials`.
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // 900 seconds, whatever the configuration.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // The ssh field checks when the section is present; [MissedSshConfig] (logged at error) when
  // it is absent while an infrastructure section exists; else nothing.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // The `vm` stage's fingerprint (infrastructure and ssh sections).
  std::string config_fingerprint(const InstallContext& ctx) const override;
};

}  // namespace tessaly

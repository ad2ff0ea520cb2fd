#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"

#include "commons/executors/tasks/kubeconfig/models/permissions.h"
#include "support/log.h"

namespace tessaly::kubeconfig {

Result<void> check_cluster_access(const config::KubernetesCluster& cluster,
                                  const ClusterClientOptions& options, std::stop_token stop) {
  log::info(k_setup_log_target, "Connecting to cluster: {}", cluster.name);
  auto client = create_client(cluster, options);
  if (!client) return Error(client.error());
  TRY_ASSIGN(const kube::ServerVersion version, client->get_version(stop),
             "Failed to get Kubernetes server version");
  log::info(k_setup_log_target, "✓ Connected to Kubernetes v{}.{}", version.major, version.minor);

  log::info(k_setup_log_target, "Validating required permissions for Ansible installer script...");
  TRY_ASSIGN(const bool granted, check_required_permissions(*client, stop));
  if (!granted) {
    log::error(k_setup_log_target, "All required permissions must be granted for installation.");
    log::error(k_setup_log_target,
               "Please ensure the user has cluster-admin privileges or the minimum");
    return Error("Insufficient permissions: Some required resource permissions are missing");
  }
  log::info(k_setup_log_target, "✓ Installation permissions validated");
  return ok();
}

}  // namespace tessaly::kubeconfig

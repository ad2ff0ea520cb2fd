#pragma once
// The cluster access check of the kubeconfig step: a client can be built from the cluster
// record, the API server answers, and the identity holds every permission the installation
// needs.

#include <stop_token>
#include <string_view>

#include "commons/config/kubernetes_cluster.h"
#include "commons/executors/tasks/kubeconfig/models/cluster.h"
#include "support/result.h"

namespace tessaly::kubeconfig {

inline constexpr std::string_view k_setup_log_target =
    "installer_commons::executors::tasks::kubeconfig::executors::kubeconfig_setup";

// Logs "Connecting to cluster: {name}", builds the client (its ClusterError is returned as is),
// reads /version ("Failed to get Kubernetes server version" over the client's error) and logs
// "✓ Connected to Kubernetes v{major}.{minor}" as sent, then runs the permission preflight: a
// review error is returned unchanged; a missing permission logs two error lines and fails with
// "Insufficient permissions: Some required resource permissions are missing"; all granted logs
// "✓ Installation permissions validated". Nothing is kept; a stop request abandons every
// request in flight.
Result<void> check_cluster_access(const config::KubernetesCluster& cluster,
                                  const ClusterClientOptions& options = {},
                                  std::stop_token stop = {});

}  // namespace tessaly::kubeconfig

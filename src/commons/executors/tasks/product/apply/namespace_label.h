#pragma once
// Namespace labels: makes sure a namespace exists and carries the TLS replication label
// (k_tls_replication_label = "true"), by a forced server-side apply under the field manager
// "installer-namespace-label" that names only that label, so other labels and annotations stay.

#include <stop_token>
#include <string_view>

#include "commons/context/install_context.h"
#include "commons/executors/cluster/cluster.h"
#include "support/result.h"

namespace tessaly::product {

inline constexpr std::string_view k_namespace_label_log_target =
    "installer_commons::executors::tasks::product::namespace_label";
inline constexpr std::string_view k_namespace_label_field_manager = "installer-namespace-label";

// Reads only `context.state.kubernetes_cluster` and creates a client of its own for the call.
// Logs "✓ Ensured namespace '{}' with label '{}={}'" on success. Errors (one message, no
// cause): "Kubernetes cluster not found in context", "Failed to create Kubernetes client: {}",
// "Failed to ensure namespace '{}' with label '{}={}': {the client error's chain}" (also for
// an empty name, which sends nothing).
Result<void> ensure_namespace_label(std::string_view namespace_name, const InstallContext& context,
                                    const cluster::ClusterClientOptions& options = {},
                                    std::stop_token stop = {});

}  // namespace tessaly::product

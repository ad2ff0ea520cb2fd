/*
 * Ensures that a namespace exists and carries the TLS replication label set to "true", using a
 * client built from the context's cluster for this one call.
 */
#include "commons/executors/tasks/product/apply/namespace_label.h"

#include "commons/executors/tasks/product/apply/apply_object.h"
#include "commons/executors/tasks/product/apply/product_labels.h"
#include "support/log.h"

namespace tessaly::product {

Result<void> ensure_namespace_label(std::string_view namespace_name, const InstallContext& context,
                                    const cluster::ClusterClientOptions& options,
                                    std::stop_token stop) {
  constexpr std::string_view k_value = "true";
  const auto& cluster = context.state.kubernetes_cluster;
  if (!cluster) return Error("Kubernetes cluster not found in context");
  // The client lives only for this call. A creation failure is turned into the returned error by
  // wrap_client_error.
  auto client = cluster::create_client(*cluster, options);
  if (!client) return cluster::wrap_client_error(client.error());
  const nlohmann::json labels{{k_tls_replication_label, k_value}};
  if (auto applied = apply_namespace(*client, namespace_name, k_namespace_label_field_manager,
                                     labels, std::move(stop));
      !applied) {
    // The client's error chain is folded into a single message, so the returned error carries no
    // cause of its own.
    return Error::format("Failed to ensure namespace '{}' with label '{}={}': {}", namespace_name,
                         k_tls_replication_label, k_value, applied.error().chain());
  }
  log::info(k_namespace_label_log_target, "✓ Ensured namespace '{}' with label '{}={}'",
            namespace_name, k_tls_replication_label, k_value);
  return ok();
}

}  // namespace tessaly::product

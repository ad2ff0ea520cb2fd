/*
 * Checks that the client's identity holds every permission the installation needs. It expands a
 * fixed list of resource kinds, each with its verb set, into one access review per kind and verb,
 * and submits them as a single batch. As answers arrive, a per-kind counter and flag record
 * whether all of that kind's verbs were allowed. Each kind logs its verdict when its last answer
 * comes in. The first review error stops the batch and becomes the result.
 */
#include "commons/executors/tasks/kubeconfig/models/permissions.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "support/log.h"

namespace tessaly::kubeconfig {

namespace {

// Copies the C string literals into owned strings so that verb sets can be shared and copied into
// each permission.
std::vector<std::string> verbs_of(std::initializer_list<const char*> verbs) {
  return {verbs.begin(), verbs.end()};
}

}  // namespace

// The core API group is the empty string, which is how it appears in each review's group field.
RequiredPermission RequiredPermission::core(std::string_view resource,
                                            std::vector<std::string> verbs) {
  return grouped("", resource, std::move(verbs));
}

RequiredPermission RequiredPermission::grouped(std::string_view api_group,
                                               std::string_view resource,
                                               std::vector<std::string> verbs) {
  return {std::string(api_group), std::string(resource), std::move(verbs)};
}

// The five verb sets are reused across kinds. Changing one, for example adding "delete" to
// `write`, changes every kind built from it and the number of reviews sent.
std::vector<RequiredPermission> required_permissions() {
  const auto read = verbs_of({"get", "list", "watch"});
  const auto create_watch = verbs_of({"get", "list", "create", "watch"});
  const auto write_watch = verbs_of({"get", "list", "create", "update", "watch"});
  const auto write = verbs_of({"get", "list", "create", "update"});
  const auto rbac = verbs_of({"get", "list", "create", "update", "bind", "escalate"});
  using P = RequiredPermission;
  return {
      P::core("nodes", read),
      P::core("namespaces", create_watch),
      P::core("pods", read),
      P::core("services", write_watch),
      P::core("configmaps", write_watch),
      P::core("secrets", write_watch),
      P::core("persistentvolumes", write_watch),
      P::core("persistentvolumeclaims", write_watch),
      P::core("serviceaccounts", write),
      P::grouped("apps", "deployments", write_watch),
      P::grouped("apps", "statefulsets", write_watch),
      P::grouped("apps", "daemonsets", write_watch),
      P::grouped("apps", "replicasets", write_watch),
      P::grouped("rbac.authorization.k8s.io", "roles", rbac),
      P::grouped("rbac.authorization.k8s.io", "rolebindings", rbac),
      P::grouped("rbac.authorization.k8s.io", "clusterroles", rbac),
      P::grouped("rbac.authorization.k8s.io", "clusterrolebindings", rbac),
      P::grouped("storage.k8s.io", "storageclasses", write),
      P::grouped("apiextensions.k8s.io", "customresourcedefinitions", write),
      P::grouped("networking.k8s.io", "ingresses", write),
      P::grouped("networking.k8s.io", "ingressclasses", write),
      P::grouped("batch", "jobs", write_watch),
      P::grouped("batch", "cronjobs", write_watch),
      P::grouped("helm.cattle.io", "helmcharts", write),
      P::grouped("helm.cattle.io", "helmchartconfigs", write),
      P::grouped("minio.min.io", "tenants", write),
      P::grouped("monitoring.coreos.com", "servicemonitors", write),
      P::grouped("monitoring.coreos.com", "prometheuses", write),
      P::grouped("monitoring.coreos.com", "alertmanagers", write),
  };
}

Result<bool> check_required_permissions(const kube::KubeClient& client, std::stop_token stop) {
  log::info(k_permissions_log_target, "  → Checking required permissions...");
  const std::vector<RequiredPermission> required = required_permissions();

  // One batch of every (kind, verb); each review knows its kind, each kind counts its answers.
  std::vector<kube::AccessReview> batch;
  // Runs parallel to `batch`: `kind_of[i]` is the index in `required` of review `i`. For example,
  // "pods", at index 2 with the three read verbs, adds three reviews whose entries are all 2.
  std::vector<std::size_t> kind_of;
  // `pending` counts the kind's reviews not yet answered. `granted` stays true only while every
  // answer so far allowed the verb.
  struct Progress {
    std::size_t pending = 0;
    bool granted = true;
  };
  std::vector<Progress> progress(required.size());
  for (std::size_t kind = 0; kind < required.size(); ++kind) {
    for (const std::string& verb : required[kind].verbs) {
      batch.push_back({required[kind].api_group, required[kind].resource, verb});
      kind_of.push_back(kind);
    }
    // A kind's verdict is logged when this count reaches zero. A kind with no verbs would never
    // log and never clear `all_granted`.
    progress[kind].pending = required[kind].verbs.size();
  }

  bool all_granted = true;
  std::optional<Error> failure;
  // `index` is a position in `batch`, which is why the lookup goes through `kind_of` to find the
  // kind.
  auto on_each = [&](std::size_t index, Result<bool> allowed) {
    const RequiredPermission& kind = required[kind_of[index]];
    if (!allowed) {
      // The short form: the error's own message, without its causes.
      const std::string& message = allowed.error().message();
      log::debug(k_permissions_log_target, "  Could not check permission for {}/{} ({}): {}",
                 kind.api_group.empty() ? "core" : kind.api_group, kind.resource, batch[index].verb,
                 message);
      log::warn(k_permissions_log_target, "  Failed to check permissions for {}/{}: {}",
                kind.api_group, kind.resource, message);
      // Only the first error is kept, since returning Stop ends the callbacks. It is returned
      // after the batch call, not from inside the callback.
      failure = std::move(allowed).error();
      return kube::BatchStep::Stop;
    }
    Progress& entry = progress[kind_of[index]];
    entry.granted = entry.granted && *allowed;
    // Example: "services" has five verbs, so its line is logged on the fifth answer. A single
    // denial among the five makes it "Missing permissions" and clears `all_granted`.
    if (--entry.pending == 0) {
      if (entry.granted) {
        log::info(k_permissions_log_target, "  ✓ {}/{}: Permissions granted", kind.api_group,
                  kind.resource);
      } else {
        log::error(k_permissions_log_target, "  ✗ {}/{}: Missing permissions", kind.api_group,
                   kind.resource);
        all_granted = false;
      }
    }
    return kube::BatchStep::Continue;
  };
  // An error from the batch call itself is returned before any error recorded by the callback.
  TRY(client.submit_access_reviews(batch, on_each, stop));
  // A recorded review error takes precedence over the granted verdict, even when some kinds were
  // already logged as granted.
  if (failure) return std::move(*failure);
  return all_granted;
}

}  // namespace tessaly::kubeconfig

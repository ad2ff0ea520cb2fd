#pragma once
// The kubeconfig step "Kubernetes Credentials Setup": it obtains the cluster record (fetched
// from the first control-plane node when the configuration has an `infrastructure` section,
// else the configured `settings.kube_config`), proves it with the cluster access check (a
// client can be built, the API server answers, the identity holds every permission the
// installation needs) and leaves it in the run state for the later steps.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "commons/config/kubernetes_cluster.h"
#include "commons/executors/cluster/cluster.h"
#include "commons/executors/executor.h"
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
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
                                  const cluster::ClusterClientOptions& options = {},
                                  std::stop_token stop = {});

// What the step works with besides the context; the defaults are the production values.
struct KubeconfigSetupSettings {
  // The API clients of the access check ("tessaly-installer-cli/<version>" as user agent).
  cluster::ClusterClientOptions client{};
  // Where the operator's kubeconfig is looked for; none: the process environment when the step
  // runs.
  std::optional<KubeconfigLocations> locations{};
};

// The body of the step. Logs "Setting up Kubernetes credentials...", takes the record (with an
// `infrastructure` section: fetched from the first control-plane node of
// `ctx.state.credentials` through `ctx.ssh`, merged into the operator's kubeconfig unless the
// state's merge flag is false, named after the state's `vm_config.vm_name_prefix` when there is
// one; else a copy of `settings.kube_config`), runs check_cluster_access on it, logs "✓ Kubernetes
// credentials validated successfully" and stores it as `ctx.state.kubernetes_cluster`.
// Fails with "No `infrastructure` section configured and no `settings.kube_config` provided",
// "Missing ClusterCredentials in context for inferred kubeconfig setup", "No master nodes found
// in ClusterCredentials", the fetch error as a general error, or the access check's error
// unchanged; on any failure `ctx.state.kubernetes_cluster` is left as it was and a kubeconfig
// written to the state directory is removed.
Result<void> run_kubeconfig_setup(InstallContext& ctx, const KubeconfigSetupSettings& settings,
                                  std::stop_token stop = {});

// SHA-256 (64 hex digits) of what the step depends on: the infrastructure section (hash_into)
// and the record's name, URL, method and, for a kubeconfig file, its path and context, or the
// method's own URL. Tokens, certificate, key and CA paths do not count.
std::string kubeconfig_step_fingerprint(
    const std::optional<config::Infrastructure>& infrastructure,
    const std::optional<config::KubernetesCluster>& kube_config);

class KubeconfigSetupExecutor final : public Executor {
 public:
  explicit KubeconfigSetupExecutor(KubeconfigSetupSettings settings = {})
      : m_settings(std::move(settings)) {}

  // "Kubernetes Credentials Setup".
  std::string_view name() const override;
  // "kubeconfig".
  std::string id() const override;
  // run_kubeconfig_setup.
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // kubectl.
  std::vector<ToolDependency> dependencies() const override;
  // 15 seconds, whatever the configuration.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // One InvalidConfiguration when the configuration has neither an `infrastructure` section nor
  // `settings.kube_config`.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // kubeconfig_step_fingerprint of the configuration.
  std::string config_fingerprint(const InstallContext& ctx) const override;

 private:
  KubeconfigSetupSettings m_settings;
};

}  // namespace tessaly::kubeconfig

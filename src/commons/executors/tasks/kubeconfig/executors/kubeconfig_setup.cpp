/*
 * Makes the run's cluster record usable by later steps. It either fetches the record over SSH from
 * the first control-plane node or copies the configured one, proves it with check_cluster_access,
 * and only then stores it in `ctx.state.kubernetes_cluster`. The fetch result carries a guard for
 * any kubeconfig it wrote to the state directory, and that guard is released only after the access
 * check succeeds. kubeconfig_step_fingerprint hashes the inputs that decide which record is used,
 * and the executor's config_fingerprint reports that hash.
 */
#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"

#include <type_traits>
#include <utility>
#include <variant>

#include "commons/config/validation.h"
#include "commons/context/install_context.h"
#include "commons/executors/fingerprint.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/executors/tasks/kubeconfig/models/permissions.h"
#include "commons/ssh/ssh_manager.h"
#include "support/log.h"

namespace tessaly::kubeconfig {
namespace {

constexpr std::string_view k_setup_name = "Kubernetes Credentials Setup";
constexpr std::string_view k_setup_id = "kubeconfig";
constexpr std::uint64_t k_setup_seconds = 15;

// The record fetched from the first control-plane node, with the kubeconfig it wrote to the
// state directory (when not merging) still to be kept.
Result<FetchedCluster> fetch_from_first_master(InstallContext& ctx,
                                               const KubeconfigSetupSettings& settings,
                                               const std::stop_token& stop) {
  // A missing SSH manager fails with the same message as missing credentials, because both are
  // needed before anything is fetched.
  if (!ctx.state.credentials || !ctx.ssh) {
    return Error("Missing ClusterCredentials in context for inferred kubeconfig setup");
  }
  const auto& masters = ctx.state.credentials->control_plane_nodes;
  if (masters.empty()) return Error("No master nodes found in ClusterCredentials");
  const NodeCredentials& master = masters.front();
  // With no merge flag in the state, merging defaults to true. The name prefix is passed only when
  // a VM config exists. Locations given in the settings win over the environment, which is read at
  // this call.
  const FetchOptions options{
      .merge = ctx.state.merge_with_existing_kubeconfig.value_or(true),
      .vm_name_prefix = ctx.state.vm_config
                            ? std::optional<std::string>(ctx.state.vm_config->vm_name_prefix)
                            : std::nullopt,
      .state_dir = ctx.state_dir,
      .where = settings.locations ? *settings.locations : KubeconfigLocations::from_environment()};
  ssh::SshManager& ssh = *ctx.ssh;
  auto fetched = fetch_kubeconfig_from_node(
      FetchNode{
          .hostname = master.hostname, .ssh_port = master.ssh_port, .ssh_user = master.ssh_user},
      options, [&ssh, &stop](std::string_view host, std::uint16_t port, std::string_view command) {
        // Each remote command gets an empty deadline, so only the stop token can cut it short.
        return ssh.run_command(host, port, command, ssh::CallLimits{.stop = stop, .deadline = {}});
      });
  // A fetch failure is converted into a general Error, so the caller sees one error type for all
  // failures.
  if (!fetched) return fetch_error_into_general_error(std::move(fetched).error());
  return std::move(*fetched);
}

}  // namespace

Result<void> check_cluster_access(const config::KubernetesCluster& cluster,
                                  const cluster::ClusterClientOptions& options,
                                  std::stop_token stop) {
  log::info(k_setup_log_target, "Connecting to cluster: {}", cluster.name);
  auto client = cluster::create_client(cluster, options);
  // The client's error is wrapped into an Error unchanged, with no extra context.
  if (!client) return Error(client.error());
  TRY_ASSIGN(const kube::ServerVersion version, client->get_version(stop),
             "Failed to get Kubernetes server version");
  log::info(k_setup_log_target, "✓ Connected to Kubernetes v{}.{}", version.major, version.minor);

  log::info(k_setup_log_target, "Validating required permissions for Ansible installer script...");
  // This TRY_ASSIGN has no message, so a review error propagates as it is, unlike the version call
  // above.
  TRY_ASSIGN(const bool granted, check_required_permissions(*client, stop));
  // A false result means the reviews completed but at least one kind was denied, which is distinct
  // from a review error.
  if (!granted) {
    log::error(k_setup_log_target, "All required permissions must be granted for installation.");
    log::error(k_setup_log_target,
               "Please ensure the user has cluster-admin privileges or the minimum");
    return Error("Insufficient permissions: Some required resource permissions are missing");
  }
  log::info(k_setup_log_target, "✓ Installation permissions validated");
  return ok();
}

Result<void> run_kubeconfig_setup(InstallContext& ctx, const KubeconfigSetupSettings& settings,
                                  std::stop_token stop) {
  log::info(k_setup_log_target, "Setting up Kubernetes credentials...");
  // In the `kube_config` branch only `record` is filled; `saved` keeps its default state.
  FetchedCluster cluster;
  // When both sources are configured, `infrastructure` wins and `settings.kube_config` is ignored.
  if (ctx.config.infrastructure) {
    TRY_ASSIGN(cluster, fetch_from_first_master(ctx, settings, stop));
  } else if (ctx.config.settings.kube_config) {
    cluster.record = *ctx.config.settings.kube_config;
  } else {
    return Error("No `infrastructure` section configured and no `settings.kube_config` provided");
  }
  // On failure `cluster.saved` removes a kubeconfig written to the state directory.
  TRY(check_cluster_access(cluster.record, settings.client, stop));
  log::info(k_setup_log_target, "✓ Kubernetes credentials validated successfully");
  // Reached only after the access check passed. Any earlier return leaves the guard to remove the
  // written kubeconfig.
  cluster.saved.keep();
  // The state is assigned last, so it is untouched by every failure path above.
  ctx.state.kubernetes_cluster = std::move(cluster.record);
  return ok();
}

// The output depends on the order of writes. Reordering or adding fields changes every fingerprint
// and makes earlier runs look changed.
std::string kubeconfig_step_fingerprint(
    const std::optional<config::Infrastructure>& infrastructure,
    const std::optional<config::KubernetesCluster>& kube_config) {
  FingerprintBuffer out;
  // A presence marker precedes each optional section, so an absent section and a present but empty
  // one hash differently.
  if (out.presence(infrastructure.has_value())) hash_into(*infrastructure, out);
  if (out.presence(kube_config.has_value())) {
    out.text(kube_config->name);
    out.text(kube_config->server_url);
    const auto& method = kube_config->auth_method.value;
    // The method is one byte, not a word.
    out.raw(std::string(1, static_cast<char>(method.index())));
    std::visit(
        [&out](const auto& chosen) {
          using Method = std::decay_t<decltype(chosen)>;
          // Only the kubeconfig-file alternative hashes a path and optional context. Every other
          // alternative hashes just its own server URL.
          if constexpr (std::is_same_v<Method, config::KubernetesAuthMethod::KubeconfigFile>) {
            hash_path(chosen.path.native(), out);
            out.optional_text(chosen.context);
          } else {
            out.text(chosen.server_url);
          }
        },
        method);
  }
  return out.finish();
}

std::string_view KubeconfigSetupExecutor::name() const { return k_setup_name; }

std::string KubeconfigSetupExecutor::id() const { return std::string(k_setup_id); }

Result<void> KubeconfigSetupExecutor::execute(InstallContext& ctx, std::stop_token stop) {
  return run_kubeconfig_setup(ctx, m_settings, std::move(stop));
}

std::vector<ToolDependency> KubeconfigSetupExecutor::dependencies() const {
  return {kubectl_dependency()};
}

// The configuration is ignored; the estimate is constant.
std::uint64_t KubeconfigSetupExecutor::estimated_duration(const InstallContext& /*ctx*/) const {
  return k_setup_seconds;
}

std::optional<std::vector<config::ConfigError>> KubeconfigSetupExecutor::validate(
    const InstallContext& ctx) const {
  auto errors = config::kubeconfig_setup_config_errors(ctx.config);
  // No errors is reported as nullopt, never as an empty vector.
  if (errors.empty()) return std::nullopt;
  return errors;
}

std::string KubeconfigSetupExecutor::config_fingerprint(const InstallContext& ctx) const {
  return kubeconfig_step_fingerprint(ctx.config.infrastructure, ctx.config.settings.kube_config);
}

}  // namespace tessaly::kubeconfig

/*
 * Builds the SSH credentials of every cluster node and stores them in `ctx.state.credentials`,
 * where the kubeconfig step reads its first control-plane node. The executor takes the nodes from
 * the VMs recorded in the run state when there are any; otherwise it reads the control-plane and
 * worker lists of a k8s_installation infrastructure section. Both paths require the `settings.ssh`
 * section, whose user and private key are the fallbacks for every node.
 */
#include "commons/executors/tasks/kubernetes_provisioning/create_cluster_settings.h"

#include "commons/config/validation.h"
#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/executors/step_id.h"
#include "support/log.h"

namespace tessaly {
namespace {

constexpr std::string_view k_credentials_target =
    "installer_commons::executors::tasks::kubernetes_provisioning::create_cluster_settings";
constexpr std::string_view k_credentials_name = "Gather cluster credentials";
constexpr std::uint64_t k_credentials_seconds = 900;
constexpr const char* k_no_ssh = "No SSH settings found";
constexpr const char* k_no_masters = "No master nodes were provisioned";
// Every VM-derived node uses this port. A configured node uses it only when it gives no
// `ssh_port`.
constexpr std::uint16_t k_default_ssh_port = 22;

// SSH settings are checked before the VM list, so a run missing both reports "No SSH settings
// found".
Result<ClusterCredentials> credentials_from_vms(const std::vector<ProvisionedVM>& vms,
                                                const std::optional<config::SshConfig>& ssh) {
  if (!ssh) return Error(k_no_ssh);
  if (vms.empty()) return Error(k_no_masters);
  ClusterCredentials credentials;
  for (const ProvisionedVM& vm : vms) {
    NodeCredentials node{vm.ip_address, k_default_ssh_port, ssh->user,
                         PrivateKeyPath{ssh->private_key.path}};
    // Any role other than Master is treated as a worker.
    if (vm.role == VMRole::Master) {
      log::info(k_credentials_target, "  - Master: {} ({})", vm.name, vm.ip_address);
      credentials.control_plane_nodes.push_back(std::move(node));
    } else {
      log::info(k_credentials_target, "  - Worker: {} ({})", vm.name, vm.ip_address);
      credentials.worker_nodes.push_back(std::move(node));
    }
  }
  // Non-empty input with only workers fails with the same message as an empty VM list.
  if (credentials.control_plane_nodes.empty()) return Error(k_no_masters);
  log::info(k_credentials_target, "✓ Cluster credentials prepared from provisioned VMs");
  return credentials;
}

}  // namespace

// Per-node overrides win over the global settings. An `authentication` value replaces the global
// private key path for that node only. The output keeps the input order.
std::vector<NodeCredentials> node_credentials_from_config(
    const config::SshConfig& ssh,
    const std::vector<config::KubernetesProvisioningNodeConfig>& nodes) {
  std::vector<NodeCredentials> out;
  out.reserve(nodes.size());
  for (const auto& node : nodes) {
    out.push_back(NodeCredentials{
        node.hostname, node.ssh_port.value_or(k_default_ssh_port), node.ssh_user.value_or(ssh.user),
        PrivateKeyPath{node.authentication ? std::filesystem::path(*node.authentication)
                                           : ssh.private_key.path}});
  }
  return out;
}

Result<ClusterCredentials> cluster_credentials_from_config(const config::Config& config) {
  if (!config.settings.ssh) return Error(k_no_ssh);
  // Having no infrastructure section and having an infrastructure of another type both lead to the
  // same error below.
  const auto* k8s = config.infrastructure ? config.infrastructure->k8s_installation() : nullptr;
  if (k8s == nullptr) {
    return Error("Cluster credentials from config require infrastructure.type == k8s_installation");
  }
  const auto& cluster = k8s->kuberenetes_cluster;
  return ClusterCredentials{
      node_credentials_from_config(*config.settings.ssh, cluster.control_plane_nodes),
      node_credentials_from_config(*config.settings.ssh, cluster.worker_nodes)};
}

std::string_view ClusterCredentialsExecutor::name() const { return k_credentials_name; }

// The id is derived from the display name, so renaming the step changes its id.
std::string ClusterCredentialsExecutor::id() const { return to_snake_case(k_credentials_name); }

Result<void> ClusterCredentialsExecutor::execute(InstallContext& ctx, std::stop_token /*stop*/) {
  log::info(k_credentials_target, "Gathering cluster credentials from operator...");
  // VMs in the state take precedence over the configuration. Configured nodes are read only when
  // no VM list was recorded.
  TRY_ASSIGN(ClusterCredentials credentials,
             ctx.state.vms ? credentials_from_vms(*ctx.state.vms, ctx.config.settings.ssh)
                           : cluster_credentials_from_config(ctx.config));
  // The existing credentials are replaced only on success; a failed build leaves them as they
  // were.
  ctx.state.credentials = std::move(credentials);
  return ok();
}

std::uint64_t ClusterCredentialsExecutor::estimated_duration(const InstallContext& /*ctx*/) const {
  return k_credentials_seconds;
}

std::optional<std::vector<config::ConfigError>> ClusterCredentialsExecutor::validate(
    const InstallContext& ctx) const {
  // This line only logs. The returned errors come solely from cluster_credentials_config_errors.
  if (!ctx.config.settings.ssh && ctx.config.infrastructure) {
    log::error(k_credentials_target, "No SSH settings found");
  }
  std::vector<config::ConfigError> errors = config::cluster_credentials_config_errors(ctx.config);
  if (errors.empty()) return std::nullopt;
  return errors;
}

std::string ClusterCredentialsExecutor::config_fingerprint(const InstallContext& ctx) const {
  // Only the infrastructure and SSH sections feed the fingerprint, so other settings do not make
  // this step appear changed.
  return stage_fingerprint(ctx.config.infrastructure, ctx.config.settings.ssh);
}

}  // namespace tessaly

/*
 * Holds the fixed list of log target names and hands it out as a read-only span over static
 * storage, so callers neither copy nor own the names. The array's size is written out as 30. A new
 * target needs both a new entry and a larger count: fewer names than the count would leave empty
 * entries at the end, and more would not compile.
 */
#include "cli/log_targets.h"

#include <array>

namespace tessaly::cli {
namespace {

// Kept in step with the targets the code logs with (a test reads them from the sources).
constexpr std::array<std::string_view, 30> k_targets = {
    "installer_commons::config::app_config",
    "installer_commons::config::cert_manager_input",
    "installer_commons::context::store::file_store",
    "installer_commons::executors::combinators::sequence",
    "installer_commons::executors::tasks::dependency::dependency_check",
    "installer_commons::executors::tasks::kubeconfig::executors::fetch_kubeconfig",
    "installer_commons::executors::tasks::kubeconfig::executors::kubeconfig_setup",
    "installer_commons::executors::tasks::kubeconfig::models::cluster",
    "installer_commons::executors::tasks::kubeconfig::models::permissions",
    "installer_commons::executors::tasks::kubernetes_provisioning::create_cluster_settings",
    "installer_commons::executors::tasks::kubernetes_provisioning::run_ansible_playbooks",
    "installer_commons::executors::tasks::kubernetes_provisioning::validate_nodes",
    "installer_commons::executors::tasks::product::bundle_deployer",
    "installer_commons::executors::tasks::product::bundles",
    "installer_commons::executors::tasks::product::models::helm_client",
    "installer_commons::executors::tasks::product::models::operator",
    "installer_commons::executors::tasks::product::namespace_label",
    "installer_commons::executors::tasks::vm_provisioning::executors::provision_vms",
    "installer_commons::executors::tasks::vm_provisioning::executors::validate_vms",
    "installer_commons::executors::tasks::vm_provisioning::providers::virtuozzo::provisioner",
    "installer_commons::installer::builder",
    "installer_commons::installer::installer",
    "installer_commons::installer::utils::ssh::ansible_agent::unix",
    "installer_commons::installer::utils::ssh::client",
    "installer_commons::process",
    "installer_commons::telemetry::datalake",
    "tessaly_installer_cli",
    "tessaly_installer_cli::wizard::config",
    "tessaly_installer_cli::wizard::kubeconfig",
    "tessaly_installer_cli::wizard::vm_provisioning",
};

}  // namespace

// The span views all 30 entries of the array without copying them. A caller matching a directive
// as a prefix has to scan the whole list.
std::span<const std::string_view> log_targets() { return k_targets; }

}  // namespace tessaly::cli

/*
 * Runs the Infrastructure section of the wizard. A mode menu chooses an existing cluster, existing
 * machines or cloud machines, and each branch rewrites config.infrastructure; the existing-cluster
 * branch clears it and sets the kubeconfig setting instead. The existing-machines branch loops
 * over a menu rebuilt on every pass from two NodeGroup views of local lists. Its adds and removes
 * reach the config only when Finish is chosen. Node prompts offer the earlier values as defaults.
 */
#include "cli/wizard/infrastructure.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/wizard/prompts.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

using config::Infrastructure;
using config::KubernetesProvisioningNodeConfig;

constexpr std::string_view k_infrastructure_log_target = "tessaly_installer_cli::wizard::config";

enum class InfrastructureMode { ExistingCluster, ExistingVms, CloudVms };

// The order must match the enumerator values, because current_mode's result is cast to an index
// into this array for the cursor.
constexpr std::array k_infrastructure_modes = {InfrastructureMode::ExistingCluster,
                                               InfrastructureMode::ExistingVms,
                                               InfrastructureMode::CloudVms};

std::string_view mode_label(InfrastructureMode mode) {
  switch (mode) {
    case InfrastructureMode::ExistingCluster:
      return "Deploy to an existing Kubernetes cluster";
    case InfrastructureMode::ExistingVms:
      return "Install Kubernetes on existing VMs";
    case InfrastructureMode::CloudVms:
      return "Provision VMs via cloud and install Kubernetes";
  }
  return "";
}

// No infrastructure starts the cursor on the existing-cluster item. Any infrastructure that is not
// a k8s installation is taken to be the cloud mode.
InfrastructureMode current_mode(const std::optional<Infrastructure>& infrastructure) {
  if (!infrastructure) return InfrastructureMode::ExistingCluster;
  return infrastructure->k8s_installation() != nullptr ? InfrastructureMode::ExistingVms
                                                       : InfrastructureMode::CloudVms;
}

// One of the two node lists of the node menu, with the words of its menu items.
struct NodeGroup {
  std::string_view role;  // "control-plane" or "worker"
  // A reference into the caller's lists, so a NodeGroup must not outlive the
  // KubernetesClusterConfig it points into.
  std::vector<KubernetesProvisioningNodeConfig>& nodes;

  // The chosen menu text is compared back with these strings to find the group and the action,
  // e.g. "Add worker node".
  std::string add_item() const { return fmt::format("Add {} node", role); }
  std::string remove_item() const { return fmt::format("Remove {} node", role); }
};

Result<void> add_node(WizardIo& io, const NodeGroup& group) {
  TRY_ASSIGN(auto node,
             prompt_cluster_node(io, fmt::format("New {} node", group.role), std::nullopt));
  group.nodes.push_back(std::move(node));
  return ok();
}

// Removes the first node bearing the chosen hostname.
Result<void> remove_node(WizardIo& io, const NodeGroup& group) {
  // Only reached for a non-empty group, since the menu offers removal only then. Duplicate
  // hostnames show as identical items.
  std::vector<std::string> hostnames;
  for (const auto& node : group.nodes) hostnames.push_back(node.hostname);
  TRY_ASSIGN(const std::string chosen, select_from_list(io.terminal, "Remove which?", hostnames));
  const auto found = std::find_if(group.nodes.begin(), group.nodes.end(),
                                  [&](const auto& node) { return node.hostname == chosen; });
  if (found != group.nodes.end()) group.nodes.erase(found);
  return ok();
}

}  // namespace

Result<void> configure_infrastructure(WizardIo& io, config::Config& config) {
  log::info(k_infrastructure_log_target, "Configure infrastructure: {}",
            "Select infrastructure mode");
  TRY_ASSIGN(
      const InfrastructureMode mode,
      select_from_list(io.terminal, "Select infrastructure mode",
                       std::span<const InfrastructureMode>(k_infrastructure_modes),
                       static_cast<std::size_t>(current_mode(config.infrastructure)), mode_label));
  switch (mode) {
    case InfrastructureMode::ExistingCluster: {
      // The infrastructure is cleared before the kubeconfig prompts, so an error or interrupt in
      // them still leaves it cleared.
      config.infrastructure.reset();
      TRY_ASSIGN(config.settings.kube_config,
                 configure_kubernetes_cluster(io, "Existing cluster kubeconfig",
                                              config.settings.kube_config));
      return ok();
    }
    case InfrastructureMode::ExistingVms:
      return configure_cluster_nodes(io, config);
    case InfrastructureMode::CloudVms:
      break;
  }
  return configure_vm_provisioning(io, config);
}

Result<void> configure_cluster_nodes(WizardIo& io, config::Config& config) {
  config::KubernetesClusterConfig lists;
  // Editing works on a copy of the current node lists, so leaving the menu with an error keeps the
  // config as it was.
  if (const auto* current =
          config.infrastructure ? config.infrastructure->k8s_installation() : nullptr) {
    lists = current->kuberenetes_cluster;
  }
  const std::array groups = {NodeGroup{"control-plane", lists.control_plane_nodes},
                             NodeGroup{"worker", lists.worker_nodes}};
  log::info(k_infrastructure_log_target, "Configure cluster nodes: {}", "Existing cluster nodes");
  while (true) {
    // Add items are always offered; remove items appear only for a non-empty group, and Finish
    // only once both groups hold a node. For example, one control-plane node and no workers gives
    // three items: both adds and one remove.
    std::vector<std::string> items = {groups[0].add_item(), groups[1].add_item()};
    for (const auto& group : groups) {
      if (!group.nodes.empty()) items.push_back(group.remove_item());
    }
    const bool complete = !groups[0].nodes.empty() && !groups[1].nodes.empty();
    if (complete) items.emplace_back("Finish");
    TRY_ASSIGN(const std::string chosen,
               select_from_list(
                   io.terminal,
                   fmt::format("{} (control-plane: {}, workers: {})", "Existing cluster nodes",
                               groups[0].nodes.size(), groups[1].nodes.size()),
                   std::move(items)));
    if (chosen == "Finish") break;
    // Every chosen text is checked against both groups. The role words differ, so at most one call
    // runs on each pass.
    for (const auto& group : groups) {
      if (chosen == group.add_item()) TRY(add_node(io, group));
      if (chosen == group.remove_item()) TRY(remove_node(io, group));
    }
  }
  // Replaces any earlier infrastructure, a cloud one included, with the edited lists.
  config.infrastructure = Infrastructure{Infrastructure::K8sInstallation{std::move(lists)}};
  return ok();
}

Result<KubernetesProvisioningNodeConfig> prompt_cluster_node(
    WizardIo& io, std::string_view title,
    const std::optional<KubernetesProvisioningNodeConfig>& existing) {
  log::info(k_infrastructure_log_target, "Configure node: {}", title);
  KubernetesProvisioningNodeConfig node;
  TRY_ASSIGN(node.hostname,
             prompt_text(io.terminal, "Hostname", existing ? existing->hostname : std::string()));
  // An existing node without a port offers 22, and one without a user offers root, the same as for
  // a new node.
  TRY_ASSIGN(node.ssh_port,
             prompt_u16(io.terminal, "SSH port",
                        existing ? existing->ssh_port.value_or(22) : std::uint16_t{22}));
  TRY_ASSIGN(node.ssh_user,
             prompt_text(io.terminal, "SSH user",
                         existing ? existing->ssh_user.value_or("root") : std::string("root")));
  TRY_ASSIGN(const std::string key,
             prompt_text(io.terminal, "Authentication (optional)", std::nullopt));
  // The key prompt has no default, so an existing key is never shown; only this fallback carries
  // it over.
  if (!key.empty()) {
    node.authentication = key;
  } else if (existing) {
    node.authentication = existing->authentication;
  }
  return node;
}

}  // namespace tessaly::cli::wizard

#pragma once
// The parts of the Infrastructure section (configure_infrastructure is in sections.h): the node
// lists of existing machines, and the machines and OpenStack login of a cloud installation.

#include <optional>
#include <string_view>

#include "cli/wizard/sections.h"
#include "commons/config/config.h"
#include "commons/config/infrastructure.h"
#include "support/result.h"

namespace tessaly::cli::wizard {

// The existing-VM mode: a menu that adds and removes control-plane and worker nodes, starting
// from the current `k8s_installation` (else empty lists). Only "Finish", offered once both lists
// hold a node, sets `infrastructure` to `k8s_installation` with the two lists.
Result<void> configure_cluster_nodes(WizardIo& io, config::Config& config);

// Hostname, SSH port and user (always present) and an optional key path, offering the values of
// `existing` (else "", 22 and "root"). An empty key path keeps the existing one (none for a new
// node). Nothing is trimmed or checked.
Result<config::KubernetesProvisioningNodeConfig> prompt_cluster_node(
    WizardIo& io, std::string_view title,
    const std::optional<config::KubernetesProvisioningNodeConfig>& existing);

// The cloud mode: machine counts, flavors and name prefix, the provider, then the OpenStack
// login; offers the current `full_install` (else the defaults) and sets `infrastructure` to
// `full_install` after the last prompt.
Result<void> configure_vm_provisioning(WizardIo& io, config::Config& config);

// The OpenStack login, offering `current` or, without it, site_default_openstack_config().
Result<config::OpenStackConfig> configure_openstack_provider(
    WizardIo& io, std::optional<config::OpenStackConfig> current);

// The build's site defaults (the TESSALY_DEFAULT_OPENSTACK_* settings) with the password of
// default_openstack_password(). Fails only when a UUID setting does not parse.
Result<config::OpenStackConfig> site_default_openstack_config();

}  // namespace tessaly::cli::wizard

#pragma once
// The kubeconfig part of the wizard (configure_kubernetes_cluster is in sections.h): choosing a
// context of a kubeconfig document, and the wizard's form of a cluster access error.

#include <optional>
#include <string>

#include "cli/wizard/sections.h"
#include "commons/executors/cluster/cluster.h"
#include "platform/kube/kubeconfig.h"
#include "support/result.h"

namespace tessaly::cli::wizard {

// "Select context" over the context names of `kubeconfig` in file order. The cursor opens on
// `preferred` when a context has exactly that name, else on the current context when one has
// exactly its name, else on the first. Fails with "Kubeconfig contains no contexts" before
// anything is drawn, or with the prompt's error.
Result<std::string> select_kubeconfig_context(WizardIo& io, const kube::Kubeconfig& kubeconfig,
                                              const std::optional<std::string>& preferred);

// The wizard's error for a cluster access error: its display text alone
// ("Invalid kubeconfig: cluster 'x' not found").
Error io_error_from_cluster_error(const cluster::ClusterError& error);

}  // namespace tessaly::cli::wizard

#pragma once
// Installing one operator of a bundle into the context's cluster, before the bundle's charts:
// either as a Helm chart (its repository added when helm does not list its URL yet, then
// installed or upgraded like any chart) or by applying its manifest with kubectl server-side.
// Either way a rollout wait for "deployment/<name>" follows; the wait is bounded, and a wait that
// fails or runs out is a warning, not a failure.

#include <stop_token>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/catalogue/operator.h"
#include "commons/executors/tasks/product/helm/helm_client.h"
#include "support/result.h"

namespace tessaly::product {

Result<void> install_operator(const catalogue::Operator& op, const InstallContext& ctx,
                              std::stop_token stop, const helm::ChartDeploySettings& settings = {});

}  // namespace tessaly::product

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

// Reads only the context's cluster ("Kubernetes cluster not found in context" without one). The
// operator's texts that reach helm and kubectl are checked first (tool_value_error of the first of
// operator_value_problems): nothing runs when one is refused.
//
// Chart: a Helm client for the cluster lists helm's repositories; a `repository` URL that no
// entry lists with exactly that text is added under the name derived from it ("Adding Helm
// repository '{}' from '{}'"), otherwise the last listing entry's name is used. The release
// (name, version, namespace and values of the operator, null values when it has none, timeout
// "300s") is then installed, upgraded or left unchanged. No chart check, no registry login. Any
// Helm failure is the result, as the HelmError's text.
//
// Manifest: `kubectl --context C apply --server-side -f PATH`, PATH as written. Failures:
// "Failed to execute kubectl apply" over the OS error, "kubectl apply failed: {stderr}".
//
// Then, on either path, `kubectl --context C rollout status -w --namespace=NS -- deployment/NAME`
// within the settings' rollout limit. Success logs "Deployment '{}' is ready in namespace '{}'";
// a non-zero exit or the limit running out only logs the warning "Deployment '{}' rollout status
// check failed: {}" (stderr, or "kubectl did not finish within {} seconds"). A failure to start it
// is "Failed to execute kubectl rollout status" over the OS error.
//
// Each kubectl command gets its own tool kubeconfig and PATH lookup ("kubectl binary not found in
// PATH", over the lookup's failure), KUBECONFIG in its environment, stdin /dev/null and both
// outputs captured; only "Executing: {} with args" is logged of it. Temporary kubeconfigs are gone
// when the call returns. A stop ends the running child (SIGTERM, grace, SIGKILL) and the call with
// "Interrupted while kubectl {} was running" ("… before kubectl {} was started" when the stop came
// first), or helm's own "… helm was stopped".
Result<void> install_operator(const catalogue::Operator& op, const InstallContext& ctx,
                              std::stop_token stop, const helm::ChartDeploySettings& settings = {});

}  // namespace tessaly::product

#pragma once
// Deploying one bundle of the catalogue into the context's cluster: registry login, the classic
// chart repositories helm must know, a check that every chart exists, the namespace labels, the
// operators, the charts' Secrets and finally every chart as a Helm release with its composed
// values. The bundle step calls it once per bundle, in install order.

#include <stop_token>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "commons/executors/tasks/product/helm/helm_client.h"
#include "support/result.h"

namespace tessaly::product {

// Runs, in order, stopping at the first failure: the cluster check ("Kubernetes cluster not
// found in context"); the values helm and kubectl will be given (tool_value_error of the first of
// bundle_value_problems); the Helm client (its HelmError unchanged); the bundle's id into
// `ctx.state.installed_modules` (kept when a later step fails); the registry credentials
// (harbor_host_error, "Missing Harbor configuration"); the login when the user or the password is
// not empty
// ("Failed to login to Harbor OCI registry" over the client's error); helm's repository list and
// an add for each missing chart repository, in ascending URL order ("Failed to ensure all required
// repositories exist"); the chart checks ("Failed to verify all charts exist in their
// repositories" over the first failure in chart order); a label on each namespace the bundle, its
// charts and operators use, in ascending order ("Failed to ensure bundle namespaces" over "Failed
// to ensure namespace '{}'"); the operators ("Failed to install operator"); the Secrets of the
// charts' secret providers, each listing asking its provider again ("Failed to create chart
// secrets"); each chart's values (the bundle's, the chart's, then each value provider's output,
// reshaped by the reference's transform over an empty object; a null output is skipped; these
// errors carry no context) and its release ("Failed to deploy chart '{}'"). Only when every chart
// has succeeded do `charts_deployed` and `charts_existing` rise. A stop request is honoured
// between the steps and between the charts, and inside every wait.
Result<void> deploy_bundle(const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                           std::stop_token stop);

// The same with the limits of every helm and kubectl run chosen by the caller.
Result<void> deploy_bundle(const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                           std::stop_token stop, const helm::ChartDeploySettings& settings);

}  // namespace tessaly::product

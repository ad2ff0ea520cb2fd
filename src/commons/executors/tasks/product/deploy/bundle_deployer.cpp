/*
 * Deploys one bundle through helm and kubectl, and every step returns a Result so the first
 * failure ends the run with its context. deploy_bundle checks the rendered values, builds one
 * HelmClient and hands it to the helpers in order: login, repository setup, chart checks,
 * namespace labels, operators, Secrets and finally the charts. deploy_charts looks up each
 * repository chart's URL in the map that ensure_repositories built, so every such URL must have
 * been entered there first. Telemetry counts are raised only after every chart has deployed.
 */
#include "commons/executors/tasks/product/deploy/bundle_deployer.h"

#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commons/config/harbor_credentials.h"
#include "commons/executors/tasks/product/apply/namespace_label.h"
#include "commons/executors/tasks/product/catalogue/tool_values.h"
#include "commons/executors/tasks/product/deploy/chart_inputs.h"
#include "commons/executors/tasks/product/helm/chart_checks.h"
#include "commons/executors/tasks/product/operator/install_operator.h"
#include "commons/telemetry/recorder.h"
#include "support/log.h"

namespace tessaly::product {
namespace {

using helm::k_bundle_deployer_log_target;

// Gives the same message at every checkpoint, naming the bundle but not the step that was reached.
Result<void> not_stopped(const std::stop_token& stop, const catalogue::BundleDeployer& bundle) {
  if (stop.stop_requested()) {
    return Error::format("Deployment of bundle '{}' was interrupted", bundle.name);
  }
  return ok();
}

// The chart as it is deployed: in the bundle's namespace when it names none.
catalogue::Chart placed_chart(const catalogue::BundleDeployer& bundle,
                              const catalogue::Chart& chart) {
  // Copies so the catalogue's chart is left unchanged. For example, a chart with no namespace in a
  // bundle whose namespace is "apps" deploys into "apps".
  catalogue::Chart copy = chart;
  if (!copy.namespace_name) copy.namespace_name = bundle.namespace_name;
  return copy;
}

// Logs in when the user name or the password is not empty; anonymous access otherwise.
Result<void> log_in(const helm::HelmClient& client, const config::HarborCredentials& credentials,
                    const std::stop_token& stop) {
  // Only both being empty counts as anonymous; a user name with an empty password still logs in.
  if (credentials.username.empty() && credentials.password.empty()) {
    log::info(k_bundle_deployer_log_target,
              "Harbor credentials are empty — using anonymous registry access, skipping login");
    return ok();
  }
  TRY(client.registry_login(credentials.host, credentials.username, credentials.password, stop),
      "Failed to login to Harbor OCI registry");
  return ok();
}

// helm's repositories by URL text (a later entry wins), with every missing repository of the
// charts added, in ascending URL order.
Result<helm::RepositoryMap> ensure_repositories(const helm::HelmClient& client,
                                                const std::vector<helm::HelmReleaseSpec>& charts,
                                                const std::stop_token& stop) {
  TRY_ASSIGN(const std::vector<helm::HelmRepo> listed, client.list_repositories(stop));
  helm::RepositoryMap repositories;
  // Keyed by URL text, so of two listed repositories with one URL the later is kept, with the name
  // helm already uses.
  for (const helm::HelmRepo& repo : listed) repositories.insert_or_assign(repo.url, repo);
  // The map drops duplicate URLs among the charts and gives the ascending order of the adds. Its
  // pointers refer into `charts`, which outlives the loop.
  std::map<std::string, const url::Url*> required;
  for (const helm::HelmReleaseSpec& chart : charts) {
    if (const auto* repository = std::get_if<helm::RepositoryChart>(&chart.location)) {
      required.emplace(repository->url.href(), &repository->url);
    }
  }
  for (const auto& [text, url] : required) {
    // Matching is by exact href text.
    if (repositories.contains(text)) {
      log::debug(k_bundle_deployer_log_target, "Repository '{}' already exists", text);
      continue;
    }
    constexpr const char* k_context = "Failed to ensure all required repositories exist";
    TRY_ASSIGN(std::string name, helm::repository_name_from_url(*url), k_context);
    log::info(k_bundle_deployer_log_target, "Adding Helm repository '{}' from '{}'", name, text);
    TRY(client.add_repository(name, text, stop), k_context);
    log::info(k_bundle_deployer_log_target, "Successfully added repository '{}' from '{}'", name,
              text);
    // Recorded so deploy_charts finds the new name under the same href.
    repositories.insert_or_assign(text, helm::HelmRepo{std::move(name), text});
  }
  return repositories;
}

// Labels the bundle's namespace and every namespace its charts and operators use.
Result<void> label_namespaces(const catalogue::BundleDeployer& bundle, const InstallContext& ctx,
                              const std::stop_token& stop) {
  // A set, so a namespace shared by several items is labelled once, in ascending order.
  std::set<std::string> namespaces{bundle.namespace_name};
  for (const catalogue::Chart& chart : bundle.charts) {
    // The same fallback as placed_chart.
    namespaces.insert(chart.namespace_name.value_or(bundle.namespace_name));
  }
  for (const catalogue::Operator& op : bundle.operators) namespaces.insert(op.namespace_name);
  for (const std::string& name : namespaces) {
    if (auto labelled = ensure_namespace_label(name, ctx, {}, stop); !labelled) {
      // The inner context names the namespace, the outer one the step.
      return std::move(labelled.error())
          .context(fmt::format("Failed to ensure namespace '{}'", name))
          .context("Failed to ensure bundle namespaces");
    }
  }
  return ok();
}

// Deploys every chart in order; the outcomes say whether each release existed before.
Result<std::vector<bool>> deploy_charts(const catalogue::BundleDeployer& bundle,
                                        const InstallContext& ctx, const helm::HelmClient& client,
                                        const helm::RepositoryMap& repositories,
                                        const std::stop_token& stop) {
  std::vector<bool> existed;
  for (const catalogue::Chart& chart : bundle.charts) {
    TRY(not_stopped(stop, bundle));
    catalogue::Chart placed = placed_chart(bundle, chart);
    // Values are composed here, after the Secrets exist, not when the specs for the checks were
    // built. Composition errors pass up with no context.
    TRY_ASSIGN(placed.values, compose_chart_values(bundle, chart, ctx));
    helm::HelmReleaseSpec spec = helm::helm_release_spec_from_chart(placed);
    if (const auto* repository = std::get_if<helm::RepositoryChart>(&spec.location)) {
      // at() relies on ensure_repositories having entered this href. Both specs come from
      // placed_chart, so the URL text matches.
      spec.repository_name = repositories.at(repository->url.href()).name;
    }
    TRY_ASSIGN(const bool release_existed, client.deploy_chart(std::move(spec), stop),
               "Failed to deploy chart '{}'", chart.name);
    // Outcomes are only collected here; the caller raises telemetry once every chart has
    // succeeded.
    existed.push_back(release_existed);
  }
  return existed;
}

}  // namespace

Result<void> deploy_bundle(const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                           std::stop_token stop) {
  return deploy_bundle(bundle, ctx, std::move(stop), helm::ChartDeploySettings{});
}

Result<void> deploy_bundle(const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                           std::stop_token stop, const helm::ChartDeploySettings& settings) {
  // Checked first, because the client is built from this cluster.
  if (!ctx.state.kubernetes_cluster) return Error("Kubernetes cluster not found in context");
  TRY(not_stopped(stop, bundle));
  // The rendered catalogue's texts, before any of them reaches helm or kubectl.
  const auto problems = catalogue::bundle_value_problems(bundle, catalogue::TemplateTexts::Check);
  // Only the first problem is reported, before any tool runs.
  if (!problems.empty()) return catalogue::tool_value_error(problems.front());
  TRY_ASSIGN(const helm::HelmClient client,
             helm::HelmClient::create(*ctx.state.kubernetes_cluster, settings));
  // Recorded before any cluster change and kept when a later step fails.
  ctx.state.installed_modules.insert(bundle.id);

  TRY(not_stopped(stop, bundle));
  const auto credentials = config::resolve_harbor_credentials(ctx.config.settings.harbor);
  // Two layers: an error resolving the host, then a configuration that is absent.
  if (!credentials) return config::harbor_host_error(credentials.error());
  if (!*credentials) return Error("Missing Harbor configuration");
  TRY(log_in(client, **credentials, stop));

  std::vector<helm::HelmReleaseSpec> charts;
  for (const catalogue::Chart& chart : bundle.charts) {
    // Specs without composed values, used only for repository setup and the existence checks.
    charts.push_back(helm::helm_release_spec_from_chart(placed_chart(bundle, chart)));
  }
  TRY(not_stopped(stop, bundle));
  TRY_ASSIGN(const helm::RepositoryMap repositories, ensure_repositories(client, charts, stop));
  TRY(not_stopped(stop, bundle));
  TRY(helm::check_charts(charts, repositories, client, stop),
      "Failed to verify all charts exist in their repositories");

  TRY(not_stopped(stop, bundle));
  TRY(label_namespaces(bundle, ctx, stop));
  for (const catalogue::Operator& op : bundle.operators) {
    TRY(not_stopped(stop, bundle));
    // Operators run one at a time before the Secrets and charts, stopping at the first failure.
    TRY(install_operator(op, ctx, stop, settings), "Failed to install operator");
  }
  TRY(not_stopped(stop, bundle));
  TRY(create_chart_secrets(bundle, ctx, stop));

  TRY_ASSIGN(const std::vector<bool> existed,
             deploy_charts(bundle, ctx, client, repositories, stop));
  for (const bool release_existed : existed) {
    // One event update per chart: three charts of which one existed raise charts_deployed by 3 and
    // charts_existing by 1.
    ctx.telemetry->with_event([&](TelemetryEvent& event) {
      ++event.charts_deployed;
      if (release_existed) ++event.charts_existing;
    });
  }
  return ok();
}

}  // namespace tessaly::product

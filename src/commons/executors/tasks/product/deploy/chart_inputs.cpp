/*
 * Turns the providers in an InstallContext into chart inputs. create_chart_secrets walks a
 * bundle's charts and, for each secret-provider id a chart lists, looks the provider up in the
 * context, asks it for data and applies that data as the provider's Secret through one Kubernetes
 * client made per call. compose_chart_values builds one chart's values: it starts from the
 * bundle's values, merges the chart's own, then merges each value provider's output, which a CEL
 * transform may reshape first. Both only read the context, and an unknown id fails the whole call
 * at the first one met.
 */
#include "commons/executors/tasks/product/deploy/chart_inputs.h"

#include <algorithm>

#include "commons/executors/cluster/cluster.h"
#include "commons/executors/tasks/product/apply/chart_secret.h"
#include "commons/executors/tasks/product/catalogue/json_merge.h"
#include "commons/executors/tasks/product/helm/chart_checks.h"
#include "commons/executors/tasks/product/secret_provider/builtin.h"
#include "commons/executors/tasks/product/transform/transform.h"
#include "commons/executors/tasks/product/value_provider/builtin.h"
#include "support/log.h"

namespace tessaly::product {
namespace {

using helm::k_bundle_deployer_log_target;

// Asks the provider listed as `id` on `chart` and applies what it yields.
Result<void> apply_provider_secret(const kube::KubeClient& client, const catalogue::Chart& chart,
                                   const std::string& id, const InstallContext& ctx,
                                   const std::stop_token& stop) {
  // The id is looked up on every call, so a chart that lists the same id twice gets its provider
  // asked twice.
  const auto found = ctx.secret_providers.find(id);
  if (found == ctx.secret_providers.end()) {
    return Error::format("Unknown secret-provider '{}' on chart '{}'", id, chart.name);
  }
  // The registry holds the built-in providers, which know the Secret their data goes to.
  const auto* provider = dynamic_cast<const BuiltinSecretProvider*>(found->second.get());
  if (provider == nullptr) {
    return Error::format("Secret-provider '{}' on chart '{}' names no Secret", id, chart.name);
  }
  TRY_ASSIGN(auto data, provider->provide_and_map(ctx));
  // An empty result is not an error: nothing is applied and the caller goes on to the next
  // listing.
  if (!data) {
    log::info(k_bundle_deployer_log_target,
              "Secret-provider '{}' yielded no secret for chart '{}' — skipping", id, chart.name);
    return ok();
  }
  const catalogue::SecretSpec& spec = provider->spec();
  TRY(apply_chart_secret(client, spec, std::move(*data), stop));
  log::info(k_bundle_deployer_log_target, "Applied secret '{}/{}' for chart '{}' (provider '{}')",
            spec.namespace_name, spec.name, chart.name, id);
  return ok();
}

}  // namespace

Result<void> create_chart_secrets(const catalogue::BundleDeployer& bundle,
                                  const InstallContext& ctx, std::stop_token stop) {
  constexpr std::string_view k_context = "Failed to create chart secrets";
  // When no chart lists a provider, the call returns before any client is created.
  if (std::ranges::all_of(bundle.charts, [](const catalogue::Chart& chart) {
        return chart.secret_providers.empty();
      })) {
    return ok();
  }
  auto client = cluster::create_client(*ctx.state.kubernetes_cluster);
  if (!client) return cluster::wrap_client_error(client.error()).context(std::string(k_context));
  for (const catalogue::Chart& chart : bundle.charts) {
    for (const std::string& id : chart.secret_providers) {
      // The first failing listing ends both loops; Secrets applied before it stay applied.
      if (auto applied = apply_provider_secret(*client, chart, id, ctx, stop); !applied) {
        return std::move(applied.error()).context(std::string(k_context));
      }
    }
  }
  return ok();
}

Result<nlohmann::json> compose_chart_values(const catalogue::BundleDeployer& bundle,
                                            const catalogue::Chart& chart,
                                            const InstallContext& ctx) {
  // A copy, so the bundle's values stay unchanged for its other charts.
  nlohmann::json values = bundle.bundle_values;
  if (chart.values) merge_json_values(values, *chart.values);
  for (const catalogue::ValueProviderRef& reference : chart.value_providers) {
    const auto found = ctx.value_providers.find(reference.id);
    if (found == ctx.value_providers.end()) {
      return Error::format("Unknown value-provider '{}' on chart '{}'", reference.id, chart.name);
    }
    TRY_ASSIGN(nlohmann::json output, found->second->provide_and_transform(ctx));
    if (reference.transform) {
      // The provider's output is bound as the CEL data and the transform's result replaces it
      // before the null check, so a transform that yields null also skips the merge.
      TRY_ASSIGN(const cel::Context data, bind_cel_data(output));
      TRY_ASSIGN(output, apply_transforms(*reference.transform, data, nlohmann::json::object()));
    }
    if (output.is_null()) {
      log::debug(k_bundle_deployer_log_target, "{}",
                 null_value_provider_line(reference.id, chart.name));
      continue;
    }
    merge_json_values(values, output);
  }
  return values;
}

}  // namespace tessaly::product

/*
 * Runs the bundle step: renders the catalogue, fills the context with built-in secret and value
 * providers, then deploys each bundle that select_bundles_to_install returns, in that order, with
 * progress events around each one. Providers are built through the BundleServices factories and
 * bundles are deployed through its deploy_bundle, so the step itself only orders the work. The
 * merged values are the rendered catalogue's values with the products section's values laid over
 * them. Each bundle gets these merged values on its own copy, never on the catalogue's record.
 */
#include "commons/executors/tasks/product/bundle/install_step.h"

#include <fmt/format.h>

#include "commons/context/install_context.h"
#include "commons/context/progress.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/catalogue/json_merge.h"
#include "commons/executors/tasks/product/catalogue/render.h"

namespace tessaly {
namespace {

using SecretRegistry = std::map<std::string, std::unique_ptr<SecretProvider>>;
using ValueRegistry = std::map<std::string, std::unique_ptr<ValueProvider>>;

// The configured providers whose ids are built in, in id order; other ids are dropped.
template <typename Registry, typename Configured, typename Make>
Registry builtin_registry(const Configured& configured, bool (*is_builtin)(std::string_view),
                          const Make& make) {
  Registry registry;
  for (const auto& [id, config] : configured) {
    // Ids outside the built-in lists are skipped here without any error.
    if (!is_builtin(id)) continue;
    // A factory that returns null leaves its id out, so the registry holds only providers that
    // were actually made.
    if (auto provider = make(id, config)) registry.emplace(id, std::move(provider));
  }
  return registry;
}

// The configured built-in value providers, then those that charts name without a configuration.
ValueRegistry value_registry(const catalogue::BundleDocument& rendered,
                             const BundleServices& services) {
  auto registry = builtin_registry<ValueRegistry>(
      rendered.value_providers, is_builtin_value_provider, services.make_value_provider);
  for (const catalogue::Chart* chart : catalogue::collect_bundle_charts(rendered.bundles)) {
    for (const auto& reference : chart->value_providers) {
      // A chart may name a built-in value provider that the catalogue does not configure. It is
      // then made with a default configuration, and only once per id, because later references
      // find it already in the map.
      if (registry.contains(reference.id) || !is_builtin_value_provider(reference.id)) continue;
      if (auto provider =
              services.make_value_provider(reference.id, catalogue::ValueProviderConfig{})) {
        registry.emplace(reference.id, std::move(provider));
      }
    }
  }
  return registry;
}

}  // namespace

Result<void> bundle_install_step(const catalogue::BundleDocument& catalogue,
                                 const BundleServices& services, InstallContext& ctx,
                                 std::stop_token stop) {
  if (!ctx.config.products) return Error("No BundleInput in context");
  // The products values go in after the rendered ones, so they win on any key the two share.
  const nlohmann::json products_values = ctx.config.products->values;
  std::optional<std::string> hostname;
  if (ctx.config.settings.global) hostname = ctx.config.settings.global->hostname;
  TRY_ASSIGN(const catalogue::BundleDocument rendered,
             catalogue::render_bundle_catalogue(catalogue, hostname, stop));

  SecretRegistry secrets = builtin_registry<SecretRegistry>(
      rendered.secret_providers, is_builtin_secret_provider, services.make_secret_provider);
  ValueRegistry values = value_registry(rendered, services);
  // Stored before the graph is resolved and before any deployment, because deploy_bundle receives
  // the context and may need the providers.
  ctx.secret_providers = std::move(secrets);
  ctx.value_providers = std::move(values);

  const std::vector<Uuid> wanted = catalogue::wanted_bundle_ids(
      ctx.state.installed_modules, ctx.config.products->bundles_to_install);
  nlohmann::json merged = nlohmann::json::object();
  // Copies the rendered values key by key into a JSON object, which is the base the products
  // values are merged onto.
  for (const auto& [key, value] : rendered.values) merged[key] = value;
  merge_json_values(merged, products_values);

  auto graph = catalogue::resolve_bundle_graph(rendered.bundles);
  // A cycle becomes a generic Error carrying only the cycle's display text.
  if (!graph) return catalogue::error_from_circular_dependency(graph.error());
  for (const catalogue::BundleDeployer* bundle :
       catalogue::select_bundles_to_install(*graph, wanted)) {
    // Checked before each bundle, so a stop takes effect between deployments; a deployment already
    // running sees the token only through deploy_bundle.
    if (stop.stop_requested()) {
      return Error::format("Interrupted before bundle '{}' was installed", bundle->name);
    }
    const std::string id = bundle->id.to_string();
    const std::string display = fmt::format("Installing {}", bundle->name);
    emit_progress(*ctx.progress, id, display, ProgressKind::Started, std::nullopt, std::nullopt);
    // Only this copy receives the merged values, laid over its bundle_values, so the catalogue's
    // own record stays untouched.
    catalogue::BundleDeployer copy = *bundle;
    merge_json_values(copy.bundle_values, merged);
    auto deployed = services.deploy_bundle(copy, ctx, stop);
    if (!deployed) {
      emit_progress(*ctx.progress, id, display, ProgressKind::Failed, deployed.error().message(),
                    deployed.error().chain());
      // The deployment's error is returned as it is, and no later bundle is attempted.
      return deployed;
    }
    emit_progress(*ctx.progress, id, display, ProgressKind::Completed, std::nullopt, std::nullopt);
  }
  return ok();
}

}  // namespace tessaly

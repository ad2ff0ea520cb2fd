/*
 * Checks the loaded catalogue against the configuration before any step runs, collecting every
 * ConfigError into one list instead of stopping at the first. It checks the Harbor credentials
 * first, then the bundle graph and the listed ids, then the field checks that use the HTTP-01
 * probe. After those come provider references and CEL mappings, and finally the raw values of each
 * bundle. The order of the appends fixes the order in which errors are reported, and an empty list
 * becomes nullopt.
 */
#include "commons/executors/tasks/product/bundle/validate.h"

#include <fmt/format.h>

#include "commons/executors/tasks/product/bundle/services.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/catalogue/tool_values.h"
#include "commons/executors/tasks/product/transform/cel_check.h"

namespace tessaly {
namespace {

using config::ConfigError;

void append_errors(std::vector<ConfigError>& out, std::vector<ConfigError> more) {
  // Moves the errors instead of copying them, which uses up the `more` vector.
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void bundle_errors(const catalogue::BundleDocument& catalogue, const config::Config& config,
                   std::vector<ConfigError>& out) {
  auto graph = catalogue::resolve_bundle_graph(catalogue.bundles);
  // A cycle ends the bundle checks, because the listed ids cannot be looked up without a resolved
  // graph.
  if (!graph) {
    out.emplace_back(ConfigError::CircularBundleDependency{graph.error().id()});
    return;
  }
  if (!config.products) return;
  for (const Uuid& id : config.products->bundles_to_install) {
    if (!catalogue::bundle_in_catalogue(*graph, id))
      out.emplace_back(ConfigError::UnknownBundle{id});
  }
}

template <typename Map>
void mapping_errors(const Map& providers, std::string_view kind, std::vector<ConfigError>& out) {
  for (const auto& entry : providers) {
    const auto& id = entry.first;
    const auto& provider = entry.second;
    const std::optional<catalogue::TextMap>* mapping_ptr = nullptr;
    // Secret provider configs keep their mapping inside the nested secret spec, while value
    // provider configs hold it directly. The requires-expression picks the right member at compile
    // time, so one template serves both maps.
    if constexpr (requires { provider.secret; }) {
      mapping_ptr = &provider.secret.mapping;
    } else {
      mapping_ptr = &provider.mapping;
    }
    const std::optional<catalogue::TextMap>& mapping = *mapping_ptr;
    if (!mapping) continue;
    // Errors are labelled with kind and id: for example, kind "secret-provider" and id
    // "harbor-pull-secret" give "secret-provider.harbor-pull-secret".
    append_errors(out, config::provider_transform_errors(fmt::format("{}.{}", kind, id),
                                                         validate_cel_map(*mapping)));
  }
}

}  // namespace

std::optional<std::vector<ConfigError>> validate_bundle_step(
    const catalogue::BundleDocument& catalogue, const config::Config& config,
    const config::Http01Probe& probe) {
  std::vector<ConfigError> out = config::harbor_config_errors(config);
  bundle_errors(catalogue, config, out);
  append_errors(out, config::bundle_field_config_errors(config, probe));

  const std::vector<const catalogue::Chart*> charts =
      catalogue::collect_bundle_charts(catalogue.bundles);
  for (const catalogue::Chart* chart : charts) {
    for (const std::string& id : chart->secret_providers) {
      // Every reference in every chart is checked, so a provider named by two charts produces two
      // errors.
      if (!is_builtin_secret_provider(id)) {
        out.emplace_back(ConfigError::UnknownSecretProvider{id});
      } else if (!catalogue.secret_providers.contains(id)) {
        out.emplace_back(ConfigError::MissedSecretProviderConfig{id});
      }
    }
  }
  mapping_errors(catalogue.secret_providers, "secret-provider", out);
  for (const catalogue::Chart* chart : charts) {
    for (const auto& reference : chart->value_providers) {
      if (!is_builtin_value_provider(reference.id)) {
        out.emplace_back(ConfigError::UnknownValueProvider{reference.id});
      }
    }
  }
  mapping_errors(catalogue.value_providers, "value-provider", out);
  for (const catalogue::Chart* chart : charts) {
    for (const auto& reference : chart->value_providers) {
      // Only references that carry a transform have CEL to check, and their label uses the chart's
      // name, not the provider's id.
      if (!reference.transform) continue;
      append_errors(out, config::provider_transform_errors(
                             fmt::format("chart.{}.value-provider", chart->name),
                             validate_cel_map(*reference.transform)));
    }
  }
  // Texts holding template tags are known only after rendering: the deployment checks them.
  catalogue::for_each_bundle(catalogue.bundles, [&](const catalogue::BundleDeployer& bundle,
                                                    const catalogue::BundleDeployer*) {
    for (auto& problem : catalogue::bundle_value_problems(bundle, catalogue::TemplateTexts::Skip)) {
      out.emplace_back(ConfigError::InvalidCatalogueValue{problem.scope(), std::move(problem.field),
                                                          std::move(problem.value)});
    }
  });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tessaly

#pragma once
// The configuration check of the bundle step, on the catalogue as loaded.

#include <optional>
#include <vector>

#include "commons/config/config.h"
#include "commons/config/config_error.h"
#include "commons/config/validation.h"
#include "commons/executors/tasks/product/catalogue/document.h"

namespace tessaly {

// The ten checks, each appending in order:
//  1. [MissedHarborConfig] when no registry credentials resolve;
//  2. CircularBundleDependency(id) on a cycle (and no further bundle check), else UnknownBundle
//     for each listed id missing from the graph, in list order, repetitions kept;
//  3.–5. the host name, administrator and certificate groups (`http01` through `probe`);
//  6. per chart and listed secret provider: MissedSecretProviderConfig (built in, not configured)
//     or UnknownSecretProvider (not built in, "" included);
//  7. the CEL mappings of the secret providers, "secret-provider.{id}";
//  8. UnknownValueProvider for a chart's reference that is not built in;
//  9. the CEL mappings of the value providers, "value-provider.{id}";
// 10. the chart transforms, "chart.{name}.value-provider";
// 11. InvalidCatalogueValue for every bundle namespace, chart and operator value that helm or
//     kubectl would not take as that value (bundle_value_problems), bundles in pre-order; texts
//     with template tags are left to the deployment, which checks them after rendering.
// Charts are taken per top-level bundle, own charts first, then the children's. None when all
// pass.
std::optional<std::vector<config::ConfigError>> validate_bundle_step(
    const catalogue::BundleDocument& catalogue, const config::Config& config,
    const config::Http01Probe& probe);

}  // namespace tessaly

#pragma once
// What the context's providers give the charts of a bundle: the Secrets of their secret
// providers and the values of their value providers.

#include <stop_token>

#include <nlohmann/json.hpp>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "support/result.h"

namespace tessaly::product {

// Applies the Secret of every secret-provider listing of every chart, in chart order, each
// listing asking its provider again; the API client is made only when some chart lists a
// provider. A provider that yields nothing is skipped with an info line. Errors, under "Failed to
// create chart secrets": "Failed to create Kubernetes client: {}", "Unknown secret-provider '{}'
// on chart '{}'", the provider's, or apply_chart_secret's.
Result<void> create_chart_secrets(const catalogue::BundleDeployer& bundle,
                                  const InstallContext& ctx, std::stop_token stop);

// The chart's values: the bundle's, the chart's merged over them, then each value provider's
// output in the chart's order (a reference's transform applied to a new empty object in the
// output's place). A null output is skipped with a debug line instead of wiping what came before.
// Errors carry no context: "Unknown value-provider '{}' on chart '{}'", the provider's, the
// transform's.
Result<nlohmann::json> compose_chart_values(const catalogue::BundleDeployer& bundle,
                                            const catalogue::Chart& chart,
                                            const InstallContext& ctx);

}  // namespace tessaly::product

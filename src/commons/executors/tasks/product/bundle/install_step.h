#pragma once
// What the bundle step does when the run executes it.

#include <stop_token>

#include "commons/executors/tasks/product/bundle/services.h"
#include "commons/executors/tasks/product/catalogue/document.h"
#include "support/result.h"

namespace tessaly {

class InstallContext;

// In this order: no products section fails ("No BundleInput in context", nothing written);
// renders the catalogue with the configured host name (a stop request ends the rendering with
// "Rendering of the bundle catalogue was interrupted"); builds the provider registries from the
// rendered catalogue (configured built-in ids in id order, then built-in value providers that
// charts name and the map lacks, without mapping; other ids are dropped) and stores both in the
// context, where they stay whatever happens next; merges the products values over the rendered
// values; resolves the graph (a cycle fails here); selects. Then, per selected bundle: Started
// ("Installing {name}", lower-case id), a copy with the merged values deployed, Completed; a
// failing deployment sends Failed (the error's message, its whole chain) and ends the step with
// that error unchanged. A stop requested before a bundle ends the step with "Interrupted before
// bundle '{name}' was installed" and no event for that bundle.
Result<void> bundle_install_step(const catalogue::BundleDocument& catalogue,
                                 const BundleServices& services, InstallContext& ctx,
                                 std::stop_token stop);

}  // namespace tessaly

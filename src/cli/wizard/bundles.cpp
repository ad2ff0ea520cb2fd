// The Bundles section: the operator picks bundles of the catalogue by name.

#include <algorithm>
#include <string>
#include <vector>

#include "cli/wizard/sections.h"
#include "commons/executors/tasks/product/bundle/bundle.h"
#include "platform/terminal/widgets.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

constexpr std::string_view k_target_bundles = "tessaly_installer_cli::wizard::config";
constexpr std::string_view k_bundles_prompt =
    "Select bundles to install (space to toggle, enter to confirm)";

}  // namespace

Result<void> configure_bundles(WizardIo& io, config::Config& config) {
  log::info(k_target_bundles, "Configure bundles: {}", k_bundles_prompt);
  // Read on every visit, so a catalogue edited meanwhile is offered as it is now.
  auto catalogue = load_bundle_catalogue();
  if (!catalogue) {
    return Error::format("Failed to load bundle file: {}", catalogue.error().chain());
  }
  const auto& bundles = catalogue->bundles;
  std::vector<std::string> names;
  for (const auto& bundle : bundles) {
    if (!bundle.system) names.push_back(bundle.name);
  }
  TRY_ASSIGN(const std::vector<std::size_t> chosen,
             terminal::multi_select(io.terminal, k_bundles_prompt, names));
  // By name: of bundles sharing a name the first counts, system bundles included.
  config::BundleInput products;
  for (const std::size_t index : chosen) {
    const auto found = std::find_if(bundles.begin(), bundles.end(), [&](const auto& bundle) {
      return bundle.name == names[index];
    });
    if (found != bundles.end()) products.bundles_to_install.push_back(found->id);
  }
  if (config.products) products.values = std::move(config.products->values);
  config.products = std::move(products);
  return ok();
}

}  // namespace tessaly::cli::wizard

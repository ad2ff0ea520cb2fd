/*
 * Bundle is both the catalogue document it inherits and the pipeline step over it. Execution is
 * handed to bundle_install_step with the step's services, while the plan, the estimates,
 * validation and the fingerprint only read `bundles` and the context. The loaders read the
 * catalogue text from its sources, parse it and wrap it in a Bundle with the default services.
 */
#include "commons/executors/tasks/product/bundle/bundle.h"

#include <fmt/format.h>

#include "commons/config/harbor_credentials.h"
#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/bundle/fingerprint.h"
#include "commons/executors/tasks/product/bundle/install_check.h"
#include "commons/executors/tasks/product/bundle/install_step.h"
#include "commons/executors/tasks/product/bundle/validate.h"
#include "commons/executors/tasks/product/catalogue/graph.h"

namespace tessaly {

Bundle::Bundle(catalogue::BundleDocument document, BundleServices services)
    : catalogue::BundleDocument(std::move(document)), m_services(std::move(services)) {}

std::string_view Bundle::name() const { return "Bundle"; }

std::string Bundle::id() const { return "bundle"; }

// A missing products section, or one with an empty bundles_to_install, disables the step even when
// the catalogue has bundles.
bool Bundle::enabled(const InstallContext& ctx) const {
  return !bundles.empty() && ctx.config.products &&
         !ctx.config.products->bundles_to_install.empty();
}

Result<void> Bundle::execute(InstallContext& ctx, std::stop_token stop) {
  return bundle_install_step(*this, m_services, ctx, std::move(stop));
}

std::vector<ToolDependency> Bundle::dependencies() const {
  return {helm_dependency(), kubectl_dependency()};
}

std::uint64_t Bundle::estimated_duration(const InstallContext& ctx) const {
  // Every top-level bundle is counted, selected or not, with saturating_add so that a large total
  // caps instead of wrapping. deployed_releases is passed to each estimate.
  std::uint64_t total = 0;
  for (const catalogue::BundleDeployer& bundle : bundles) {
    total = catalogue::saturating_add(
        total, catalogue::estimate_bundle_seconds(bundle, ctx.deployed_releases));
  }
  return total;
}

std::vector<PlannedStep> Bundle::plan(const InstallContext& ctx) const {
  const auto& products = ctx.config.products;
  // Without a products section an empty span is passed, so only what wanted_bundle_ids draws from
  // installed_modules is asked for.
  const std::vector<Uuid> wanted = catalogue::wanted_bundle_ids(
      ctx.state.installed_modules,
      products ? std::span<const Uuid>(products->bundles_to_install) : std::span<const Uuid>());
  auto graph = catalogue::resolve_bundle_graph(bundles);
  // A graph that fails to resolve yields an empty plan, not an error.
  if (!graph) return {};
  std::vector<PlannedStep> steps;
  for (const catalogue::BundleDeployer* bundle :
       catalogue::select_bundles_to_install(*graph, wanted)) {
    steps.push_back({bundle->id.to_string(), fmt::format("Installing {}", bundle->name),
                     catalogue::estimate_bundle_seconds(*bundle, ctx.deployed_releases)});
  }
  return steps;
}

std::optional<std::vector<config::ConfigError>> Bundle::validate(const InstallContext& ctx) const {
  auto errors = validate_bundle_step(
      *this, ctx.config, m_services.http01_probe(ctx.state_dir / k_known_hosts_file_name));
  std::vector<config::ConfigError> refused = install_step_config_errors(*this, ctx);
  // When the install step refuses nothing, the checks' result is returned as it is. Otherwise an
  // absent result becomes an empty list so that the refusals are appended after the checks.
  if (refused.empty()) return errors;
  if (!errors) errors.emplace();
  errors->insert(errors->end(), refused.begin(), refused.end());
  return errors;
}

std::string Bundle::config_fingerprint(const InstallContext& ctx) const {
  // An invalid host never gets this far: the step's check refuses it first.
  return bundle_step_fingerprint(
      ctx.config.products,
      config::resolve_harbor_credentials(ctx.config.settings.harbor).value_or(std::nullopt));
}

Result<Bundle> parse_bundle_catalogue(std::string_view text) {
  TRY_ASSIGN(auto document, catalogue::parse_bundle_document(text));
  return Bundle(std::move(document));
}

Result<Bundle> load_bundle_catalogue(const catalogue::CatalogueSources& sources) {
  TRY_ASSIGN(const catalogue::CatalogueText read, catalogue::read_bundle_catalogue(sources));
  Result<Bundle> parsed = parse_bundle_catalogue(read.text);
  // Only a source with an origin gets its name appended to a parse error. A failed read returns
  // the reader's error unchanged through TRY_ASSIGN.
  if (!parsed && read.origin) return Error::format("{}: {}", parsed.error().chain(), *read.origin);
  return parsed;
}

Result<Bundle> load_bundle_catalogue() {
  // Reads from the process's own catalogue sources, taken in the same order as the overload above.
  return load_bundle_catalogue(catalogue::process_catalogue_sources());
}

}  // namespace tessaly

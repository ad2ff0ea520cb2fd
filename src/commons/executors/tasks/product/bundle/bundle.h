#pragma once
// Bundle: the catalogue document and the `bundle` step, last in the pipeline ("Bundle", id
// "bundle"). The names read backwards: `Bundle` is the whole catalogue (and the step), a
// `BundleDeployer` is one bundle of it. The step owns its catalogue for the run and never changes
// it; planning, estimates, checks and the fingerprint read it as loaded, only execution renders
// it.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/executor.h"
#include "commons/executors/tasks/product/bundle/services.h"
#include "commons/executors/tasks/product/catalogue/document.h"
#include "commons/executors/tasks/product/catalogue/sources.h"
#include "support/result.h"

namespace tessaly {

class Bundle final : public Executor, public catalogue::BundleDocument {
 public:
  explicit Bundle(catalogue::BundleDocument document,
                  BundleServices services = default_bundle_services());

  std::string_view name() const override;
  std::string id() const override;
  // A non-empty catalogue and a products section listing at least one bundle; system bundles
  // and bundles installed earlier do not enable the step by themselves.
  bool enabled(const InstallContext& ctx) const override;
  // Renders the catalogue, stores the provider registries in the context and deploys the
  // selected bundles in order, one progress pair per bundle; the first failure ends the step.
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // helm, then kubectl.
  std::vector<ToolDependency> dependencies() const override;
  // The estimates of all top-level bundles, selected or not, summed (saturating).
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // One entry per bundle to install, in order: its id, "Installing {name}", its estimate. Empty
  // when the dependencies form a cycle.
  std::vector<PlannedStep> plan(const InstallContext& ctx) const override;
  bool reports_own_progress() const override { return true; }
  // The ten checks of the step, in order (see validate.h), then what the install step is certain
  // to refuse for want of configuration (install_check.h); the HTTP-01 probe uses the state
  // directory's known-hosts file.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // The bundles asked for and the registry (host and user) they come from.
  std::string config_fingerprint(const InstallContext& ctx) const override;

  const BundleServices& services() const { return m_services; }

 private:
  BundleServices m_services;
};

// Reads a catalogue text into a step with the default services. The message is the YAML
// reader's, with path and position.
Result<Bundle> parse_bundle_catalogue(std::string_view text);

// Reads the catalogue from the first of its sources (--bundle, INSTALLER_BUNDLE, embedded); a read
// or parse failure names the file and the source ("…: 'c.yaml' (from --bundle)"). Nothing is
// cached or logged.
Result<Bundle> load_bundle_catalogue(const catalogue::CatalogueSources& sources);
Result<Bundle> load_bundle_catalogue();

}  // namespace tessaly

#include "commons/executors/tasks/product/bundle/install_check.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "commons/config/field_checks.h"
#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/catalogue/render.h"
#include "support/interrupt.h"
#include "support/log.h"

namespace tessaly {
namespace {

using config::ConfigError;

constexpr std::string_view k_target_bundles =
    "installer_commons::executors::tasks::product::bundles";
// A host name that passes the host-name check, to learn whether it is all the catalogue lacks.
constexpr std::string_view k_stand_in_hostname = "platform.example.com";

// The configuration section a built-in secret provider fails without, or none.
struct NeededSection {
  std::string_view key;
  bool present;
};

std::optional<NeededSection> needed_section(std::string_view provider,
                                            const config::Config& config) {
  if (provider == "cluster-issuer-manual-tls" || provider == "cluster-issuer-dns01") {
    return NeededSection{"cert_manager", config.cert_manager.has_value()};
  }
  if (provider == "platform-core-smtp") {
    return NeededSection{"platform_core.smtpClient",
                         config.platform_core && config.platform_core->smtp_client};
  }
  return std::nullopt;
}

// The charts of the bundles the install step deploys, in its order, that name a configured
// secret provider which fails without its section: one error per missing section.
void missing_section_errors(const catalogue::BundleDocument& rendered, const InstallContext& ctx,
                            std::vector<ConfigError>& out) {
  auto graph = catalogue::resolve_bundle_graph(rendered.bundles);
  if (!graph) return;  // the cycle check reports it
  const std::vector<Uuid> wanted = catalogue::wanted_bundle_ids(
      ctx.state.installed_modules, ctx.config.products->bundles_to_install);
  std::vector<std::string_view> reported;
  for (const catalogue::BundleDeployer* bundle :
       catalogue::select_bundles_to_install(*graph, wanted)) {
    for (const catalogue::Chart& chart : bundle->charts) {
      for (const std::string& provider : chart.secret_providers) {
        // A provider the catalogue does not configure is reported by the reference check.
        if (!rendered.secret_providers.contains(provider)) continue;
        const auto section = needed_section(provider, ctx.config);
        if (!section || section->present || std::ranges::count(reported, section->key) > 0) {
          continue;
        }
        reported.push_back(section->key);
        log::warn(k_target_bundles,
                  "Chart '{}' of bundle '{}' uses the secret provider '{}', which needs `{}`: add "
                  "`{}` to the configuration",
                  chart.name, bundle->name, provider, section->key, section->key);
        out.emplace_back(ConfigError::InvalidConfiguration{});
      }
    }
  }
}

}  // namespace

std::vector<ConfigError> install_step_config_errors(const catalogue::BundleDocument& catalogue,
                                                    const InstallContext& ctx) {
  const auto& products = ctx.config.products;
  if (catalogue.bundles.empty() || !products || products->bundles_to_install.empty() ||
      ctx.completed_steps_hashes.contains("bundle")) {
    return {};
  }
  std::optional<std::string> hostname;
  if (ctx.config.settings.global) hostname = ctx.config.settings.global->hostname;

  std::vector<ConfigError> out;
  // An interrupt ends a long rendering here too; the run then stops before its first step.
  const std::stop_token stop = process_interrupt_source().get_token();
  auto rendered = catalogue::render_bundle_catalogue(catalogue, hostname, stop);
  if (!rendered && stop.stop_requested()) return {};
  if (!rendered) {
    if (hostname) {
      // A host name the host-name check refuses is reported there already.
      if (!config::check_platform_domain(*hostname)) {
        log::warn(k_target_bundles, "The bundle catalogue cannot be rendered: {}",
                  rendered.error().message());
        out.emplace_back(ConfigError::InvalidConfiguration{});
      }
      return out;
    }
    rendered =
        catalogue::render_bundle_catalogue(catalogue, std::string(k_stand_in_hostname), stop);
    if (!rendered && stop.stop_requested()) return {};
    if (!rendered) {
      log::warn(k_target_bundles, "The bundle catalogue cannot be rendered: {}",
                rendered.error().message());
      out.emplace_back(ConfigError::InvalidConfiguration{});
      return out;
    }
    log::warn(k_target_bundles,
              "The bundle catalogue needs the platform's host name: add "
              "`settings.global.hostname` to the configuration");
    out.emplace_back(ConfigError::HostnameIsRequired{});
  }
  missing_section_errors(*rendered, ctx, out);
  return out;
}

}  // namespace tessaly

#pragma once
// BundleServices: the three effects of the bundle step, fixed when the step is made. The catalogue
// reader gives the defaults, the pipeline the real ones, tests stand-ins.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string_view>

#include "commons/config/validation.h"
#include "commons/context/secret_provider.h"
#include "commons/context/value_provider.h"
#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "support/result.h"

namespace tessaly {

class InstallContext;

// The ids of the built-in providers, compared byte for byte.
inline constexpr std::array<std::string_view, 4> k_builtin_secret_providers{
    "harbor-pull-secret", "platform-core-smtp", "cluster-issuer-dns01",
    "cluster-issuer-manual-tls"};
inline constexpr std::array<std::string_view, 3> k_builtin_value_providers{
    "platform-core", "cluster-issuer", "installed-modules"};

bool is_builtin_secret_provider(std::string_view id);
bool is_builtin_value_provider(std::string_view id);

struct BundleServices {
  // Deploys one bundle (a copy holding the merged values) into the context's cluster.
  std::function<Result<void>(const catalogue::BundleDeployer& bundle, InstallContext& ctx,
                             std::stop_token stop)>
      deploy_bundle;
  // The built-in provider of `id` with a copy of its configuration; null: none is made.
  std::function<std::unique_ptr<SecretProvider>(std::string_view id,
                                                const catalogue::SecretProviderConfig& config)>
      make_secret_provider;
  std::function<std::unique_ptr<ValueProvider>(std::string_view id,
                                               const catalogue::ValueProviderConfig& config)>
      make_value_provider;
  // The HTTP-01 probe of a run whose known-hosts file is `known_hosts`.
  std::function<config::Http01Probe(const std::filesystem::path& known_hosts)> http01_probe;
};

// Deployment fails with "bundle deployment is not available in this build", no provider is made,
// and the probe is the real one without a stop token.
BundleServices default_bundle_services();

}  // namespace tessaly

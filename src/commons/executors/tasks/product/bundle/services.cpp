/*
 * Holds the lookups for built-in provider ids and builds the default BundleServices, in which
 * deployment always fails and the factories make no provider, so only the HTTP-01 probe does real
 * work.
 */
#include "commons/executors/tasks/product/bundle/services.h"

#include <algorithm>

#include "commons/preflight/probe.h"

namespace tessaly {

bool is_builtin_secret_provider(std::string_view id) {
  // A linear search over the fixed id list using exact comparison, so an id that differs only in
  // case does not match.
  return std::ranges::find(k_builtin_secret_providers, id) != k_builtin_secret_providers.end();
}

bool is_builtin_value_provider(std::string_view id) {
  return std::ranges::find(k_builtin_value_providers, id) != k_builtin_value_providers.end();
}

BundleServices default_bundle_services() {
  BundleServices services;
  services.deploy_bundle = [](const catalogue::BundleDeployer&, InstallContext&,
                              std::stop_token) -> Result<void> {
    return Error("bundle deployment is not available in this build");
  };
  // The registries skip a null provider, so with these defaults the context ends up with empty
  // provider maps.
  services.make_secret_provider = [](std::string_view, const catalogue::SecretProviderConfig&) {
    return std::unique_ptr<SecretProvider>();
  };
  services.make_value_provider = [](std::string_view, const catalogue::ValueProviderConfig&) {
    return std::unique_ptr<ValueProvider>();
  };
  services.http01_probe = [](const std::filesystem::path& known_hosts) {
    return config::http01::make_http01_probe(known_hosts);
  };
  return services;
}

}  // namespace tessaly

/*
 * Builds chart values from the install configuration for three built-in providers, selected by id.
 * Each provide() returns a JSON object, or JSON null when its source section is absent.
 * provide_and_transform then runs the provider's CEL mapping over that output when a mapping is
 * set. The installed-modules provider also loads the bundle catalogue on every call and resolves
 * its dependency graph, so it can list the bundles to install in order.
 */
#include "commons/executors/tasks/product/value_provider/builtin.h"

#include <fmt/format.h>

#include "commons/context/install_context.h"
#include "commons/executors/tasks/product/bundle/bundle.h"
#include "commons/executors/tasks/product/catalogue/graph.h"
#include "commons/executors/tasks/product/transform/transform.h"

namespace tessaly {
namespace {

using config::CertManagerInput;
using nlohmann::json;

// The `certManager` object of a section: its type, the e-mail of http01 and dns01, and for dns01
// the DNS provider and the configured resolvers. Paths, secret name and credentials stay out.
json cert_manager_values(const CertManagerInput& section) {
  // The variant is checked as http01 first, then as dns01. Any other alternative falls through to
  // the manual form, which carries only its type.
  if (const auto* http01 = std::get_if<CertManagerInput::Http01>(&section.value)) {
    return {{"type", "http01"}, {"email", http01->email}};
  }
  if (const auto* dns01 = std::get_if<CertManagerInput::Dns01>(&section.value)) {
    json resolver = json::object();
    // Each resolver key appears only when that resolver is configured, so with neither set the
    // value is "resolver": {}.
    if (const auto& route53 = dns01->resolver.route53) {
      resolver["route53"] = {{"region", route53->region},
                             {"hostedZoneID", route53->hosted_zone_id}};
    }
    if (const auto& rfc2136 = dns01->resolver.rfc2136) {
      resolver["rfc2136"] = {{"nameserver", rfc2136->nameserver},
                             {"tsigKeyName", rfc2136->tsig_key_name},
                             {"tsigAlgorithm", rfc2136->tsig_algorithm}};
    }
    return {{"type", "dns01"},
            {"email", dns01->email},
            {"dns01",
             {{"type", config::dns01_provider_text(dns01->provider)},
              {"resolver", std::move(resolver)}}}};
  }
  return {{"type", "manual"}};
}

class ClusterIssuerValueProvider final : public BuiltinValueProvider {
 public:
  using BuiltinValueProvider::BuiltinValueProvider;

  Result<json> provide(const InstallContext& context) const override {
    // A missing section gives JSON null, meaning nothing to give, rather than an error.
    if (!context.config.cert_manager) return json();
    return json{{"certManager", cert_manager_values(*context.config.cert_manager)}};
  }
};

class PlatformCoreValueProvider final : public BuiltinValueProvider {
 public:
  using BuiltinValueProvider::BuiltinValueProvider;

  Result<json> provide(const InstallContext& context) const override {
    const auto& section = context.config.platform_core;
    if (!section) return json();
    // admin starts out as null, so a section without an admin user still yields {"adminUser":
    // null}.
    json admin;
    if (const auto& user = section->admin_user) {
      admin = {{"username", user->username},
               {"firstName", user->first_name},
               {"lastName", user->last_name},
               {"email", user->email}};
    }
    return json{{"adminUser", std::move(admin)}};
  }
};

// The bundles this run installs, in install order, from the catalogue as loaded (no templating).
class InstalledModulesValueProvider final : public BuiltinValueProvider {
 public:
  InstalledModulesValueProvider(std::optional<catalogue::TextMap> mapping,
                                catalogue::CatalogueSources sources)
      : BuiltinValueProvider(std::move(mapping)), m_sources(std::move(sources)) {}

  Result<json> provide(const InstallContext& context) const override {
    TRY_ASSIGN(const Bundle loaded, load_bundle_catalogue(m_sources));
    const auto& products = context.config.products;
    // Wanted ids come from wanted_bundle_ids, using the state's installed modules and the
    // configured bundles. Without a products section, an empty list of bundles is used.
    const std::vector<Uuid> wanted = catalogue::wanted_bundle_ids(
        context.state.installed_modules,
        products ? std::span<const Uuid>(products->bundles_to_install) : std::span<const Uuid>());
    auto graph = catalogue::resolve_bundle_graph(loaded.bundles);
    // A dependency cycle in the catalogue becomes an error, and no list is produced.
    if (!graph) return catalogue::error_from_circular_dependency(graph.error());
    json modules = json::array();
    for (const catalogue::BundleDeployer* bundle :
         catalogue::select_bundles_to_install(*graph, wanted)) {
      // Each entry holds the bundle id as text plus its name, in the order
      // select_bundles_to_install returns them.
      modules.push_back({{"id", bundle->id.to_string()}, {"name", bundle->name}});
    }
    return json{{"installedModules", std::move(modules)}};
  }

 private:
  catalogue::CatalogueSources m_sources;
};

}  // namespace

Result<json> BuiltinValueProvider::provide_and_transform(const InstallContext& context) const {
  TRY_ASSIGN(json output, provide(context));
  // Without a mapping, the output (null included) is returned as is. With a mapping, the binding
  // is made before output is moved into apply_transforms, so expressions read the original values
  // while the base is being rewritten.
  if (!m_mapping) return output;
  TRY_ASSIGN(const cel::Context bound, bind_cel_data(output));
  return apply_transforms(*m_mapping, bound, std::move(output));
}

std::unique_ptr<ValueProvider> make_builtin_value_provider(
    std::string_view id, const catalogue::ValueProviderConfig& config,
    const catalogue::CatalogueSources& sources) {
  // Only installed-modules also keeps the catalogue sources. An unknown id returns null.
  if (id == "cluster-issuer") return std::make_unique<ClusterIssuerValueProvider>(config.mapping);
  if (id == "platform-core") return std::make_unique<PlatformCoreValueProvider>(config.mapping);
  if (id == "installed-modules") {
    return std::make_unique<InstalledModulesValueProvider>(config.mapping, sources);
  }
  return nullptr;
}

std::string null_value_provider_line(std::string_view provider, std::string_view chart) {
  return fmt::format("Value-provider '{}' returned null for chart '{}' — nothing merged", provider,
                     chart);
}

}  // namespace tessaly

#pragma once
// The built-in value providers: `cluster-issuer` ({"certManager": …}), `platform-core`
// ({"adminUser": …}) and `installed-modules` ({"installedModules": […]}). Each holds only its
// optional mapping; every call reads the configuration, and installed-modules the catalogue,
// afresh.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commons/context/value_provider.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "commons/executors/tasks/product/catalogue/sources.h"
#include "support/result.h"

namespace tessaly {

class BuiltinValueProvider : public ValueProvider {
 public:
  explicit BuiltinValueProvider(std::optional<catalogue::TextMap> mapping)
      : m_mapping(std::move(mapping)) {}

  // The provider's own output, before the mapping. Null: the provider has nothing to give.
  virtual Result<nlohmann::json> provide(const InstallContext& context) const = 0;
  const std::optional<catalogue::TextMap>& mapping() const { return m_mapping; }

  // provide(); with a mapping, its transforms over the output with `data` bound to a copy of it
  // and the output as the base. Errors pass unchanged.
  Result<nlohmann::json> provide_and_transform(const InstallContext& context) const final;

 private:
  std::optional<catalogue::TextMap> m_mapping;
};

// The built-in provider of `id` (compared byte for byte) with `config`'s mapping; null for any
// other id. installed-modules loads the catalogue from `sources` on every call, untemplated.
std::unique_ptr<ValueProvider> make_builtin_value_provider(
    std::string_view id, const catalogue::ValueProviderConfig& config,
    const catalogue::CatalogueSources& sources);

// The debug line of a null provider output, which is skipped rather than merged into the chart's
// values.
std::string null_value_provider_line(std::string_view provider, std::string_view chart);

}  // namespace tessaly

#pragma once
// The JSON forms of the catalogue records (the shapes of the catalogue format, so that the text
// written from them reads back into the same records) and the bundle graph's cycle error.

#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "support/error.h"
#include "support/uuid.h"

namespace tessaly::catalogue {

// A list with one object per bundle, in order: always the twelve keys (`charts`, `children`,
// `dependencies`, `description`, `forecast` (null when none), `id` (36 lower-case characters),
// `name`, `namespace`, `operators`, `resources`, `system`, `version`). A chart's `values`,
// `namespace` and `timeout` are null when absent; an operator's `values` is left out when absent;
// a reference's `transform` only when present. `bundle_values` is not part of the form.
nlohmann::json bundle_to_json(std::span<const BundleDeployer> bundles);

// The provider maps in the catalogue's shape: `{id: {secret: {annotations, labels, mapping|null,
// name, namespace, type}}}` and `{id: {mapping|null}}`.
nlohmann::json secret_providers_to_json(const SecretProviderMap& providers);
nlohmann::json value_providers_to_json(const ValueProviderMap& providers);

// The error of bundle graph resolution; one variant, `CircularDependency`, with the id of a bundle
// on the cycle. Nothing recovers it by type: its Error carries the display text.
class BundleDependencyError {
 public:
  enum class Kind : std::uint8_t { CircularDependency };

  static BundleDependencyError circular_dependency(Uuid id) { return BundleDependencyError(id); }

  Kind kind() const { return Kind::CircularDependency; }
  const Uuid& id() const { return m_id; }
  // "circular bundle dependency involving {id}".
  std::string display() const;
  // "CircularDependency({id})".
  std::string debug() const;
  // "CircularDependency(\n    {id},\n)".
  std::string debug_pretty() const;

  friend bool operator==(const BundleDependencyError&, const BundleDependencyError&) = default;

 private:
  explicit BundleDependencyError(Uuid id) : m_id(id) {}
  Uuid m_id;
};

// The generic error whose message is the display text.
Error error_from_circular_dependency(const BundleDependencyError& error);

}  // namespace tessaly::catalogue

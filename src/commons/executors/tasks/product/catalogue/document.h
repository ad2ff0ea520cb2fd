#pragma once
// The catalogue document: the bundles, the free-form values shared by all bundles and the
// provider configurations. `Bundle` (the step) derives from it; `parse_bundle_document` reads one
// from text, as written or after rendering.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "commons/executors/tasks/product/catalogue/provider_config.h"
#include "support/result.h"

namespace tessaly::catalogue {

struct BundleDocument {
  std::vector<BundleDeployer> bundles;
  std::map<std::string, nlohmann::json> values;  // `values`
  SecretProviderMap secret_providers;            // `secret-providers`
  ValueProviderMap value_providers;              // `value-providers`
};

// Reads exactly one YAML document (an empty text or comments only: "EOF while parsing a value";
// a second document: the reader's more-than-one-document text). The message is the reader's
// full text: "path: message at line L column C". Other top-level keys are skipped; a repeated
// top-level key fails with "duplicate field `{}`".
Result<BundleDocument> parse_bundle_document(std::string_view text);

}  // namespace tessaly::catalogue

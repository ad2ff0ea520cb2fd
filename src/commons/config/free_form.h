#pragma once
// The two free-form value kinds that a configuration carries unchanged: a JSON-like value
// (`products.values`) and a YAML value (`settings.custom_values`). The YAML layer reads and
// writes both.

#include <nlohmann/json.hpp>

#include "platform/yaml/value.h"

namespace tessaly::config {

// null, boolean, number, text, array, object with keys in byte order.
using JsonValue = nlohmann::json;

// Any YAML node as written: mappings in document order, local tags kept.
using YamlValue = yaml::YamlValue;

}  // namespace tessaly::config

#pragma once
// The two free-form value kinds that a configuration carries unchanged: a JSON-like value
// (`products.values`) and a YAML value (`settings.custom_values`).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::config {

// null, boolean, number, text, array, object with keys in byte order.
using JsonValue = nlohmann::json;

// Any YAML node as written: scalars keep their text and whether they were plain, mappings keep
// document order, and every node keeps its local tag. The YAML layer reads and writes it.
struct YamlValue {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

  Kind kind = Kind::Scalar;
  // A local tag without its leading "!", none when the node has no such tag.
  std::optional<std::string> tag;
  // Scalar: the text, and whether it was written plain (so "123" and 123 stay apart).
  std::string scalar;
  bool plain = true;
  std::vector<YamlValue> items;
  std::vector<std::pair<YamlValue, YamlValue>> entries;

  friend bool operator==(const YamlValue&, const YamlValue&) = default;
};

}  // namespace tessaly::config

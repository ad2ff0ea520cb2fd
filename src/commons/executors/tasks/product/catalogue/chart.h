#pragma once
// Chart records of the bundle catalogue: `Chart` (one entry of a bundle's `charts`), its
// `ChartLocation` (a chart repository, a URL such as an OCI reference, or a local directory) and
// `ValueProviderRef` (one entry of `value-providers`). Plain owned values: copies are deep.
//
// Reading (chart_yaml.cpp): seven chart keys; every other key is set aside and resolves the
// location, tried as `repository`, `uri`, `local` in that order (also the precedence when a chart
// names several); no match: "data did not match any variant of untagged enum ChartLocation".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "platform/yaml/reader.h"

namespace tessaly::catalogue {

// A classic Helm chart repository (absolute URL).
struct Repository {
  url::Url url;
};
// The chart itself by URL (the embedded catalogue uses `oci://host/path`).
struct Uri {
  url::Url url;
};
// A chart directory on the local disk, as written (not checked at reading).
struct Local {
  std::string path;
};
// The variant's index order is not the reading order: `Local` comes first so that a location
// (and a chart) can be default-constructed.
using ChartLocation = std::variant<Local, Repository, Uri>;

// The location's key: "repository", "uri" or "local".
std::string_view location_key(const ChartLocation& location);
// The URL's serialisation, or the path.
std::string location_text(const ChartLocation& location);

// Target path to CEL expression, in byte order of the targets.
using TextMap = std::map<std::string, std::string>;

struct ValueProviderRef {
  std::string id;
  // Absent: the provider's output is used unchanged; present and empty is a state of its own.
  std::optional<TextMap> transform;
};

struct Chart {
  std::string name;
  std::string version;  // as written: "1.10" stays "1.10"
  ChartLocation location;
  std::optional<nlohmann::json> values;
  std::vector<std::string> secret_providers;
  std::vector<ValueProviderRef> value_providers;
  std::optional<std::string> namespace_name;  // `namespace`
  std::optional<std::string> timeout;         // a Helm duration, passed on unchanged
};

// Readers of one YAML node (aliases followed), errors placed with path and position.
yaml::Read<Chart> read_chart(yaml::Reader& reader, yaml::Node node);
yaml::Read<ValueProviderRef> read_value_provider_ref(yaml::Reader& reader, yaml::Node node);

}  // namespace tessaly::catalogue

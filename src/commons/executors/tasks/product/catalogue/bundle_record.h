#pragma once
// The bundle record `BundleDeployer`: one installable module of the catalogue (the catalogue
// document itself is `Bundle`, the names read backwards), with its `Resources`. A bundle owns its
// charts, operators and nested `children`, so the catalogue's bundles form a tree without
// sharing; copies are deep. Nothing changes a record after reading except `bundle_values`.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/chart.h"
#include "commons/executors/tasks/product/catalogue/operator.h"
#include "commons/executors/tasks/product/catalogue/quantity.h"
#include "support/uuid.h"

namespace tessaly::catalogue {

// The three are empty texts when the bundle has no `resources` key.
struct Resources {
  Quantity cpu;
  Quantity memory;
  Quantity storage;
};

struct BundleDeployer {
  Uuid id;
  std::string name;
  std::string version;
  std::string namespace_name;  // `namespace`: the bundle's and its charts' default
  std::string description;
  bool system = false;  // installed whatever the selection
  std::vector<Chart> charts;
  std::vector<Operator> operators;
  Resources resources;
  std::optional<std::uint64_t> forecast;  // seconds for the whole bundle
  std::vector<Uuid> dependencies;
  std::vector<BundleDeployer> children;
  // Read from no key (a `values` key in a bundle is ignored): null after reading; the install
  // step fills it.
  nlohmann::json bundle_values;
};

// Reads one bundle mapping (recursively its children); the first error ends the reading.
yaml::Read<BundleDeployer> read_bundle(yaml::Reader& reader, yaml::Node node);
// A sequence of bundles (`bundles`, `children`): an empty value is an empty list.
yaml::Read<std::vector<BundleDeployer>> read_bundle_list(yaml::Reader& reader, yaml::Node node);

}  // namespace tessaly::catalogue

#pragma once
// Operator records of the bundle catalogue: a Kubernetes operator installed before a bundle's
// charts, either as a Helm chart (`Helm`, from a `ChartLocation`) or by applying a manifest with
// kubectl (`Kubectl`). The choice is read from the keys that are not the operator's own, `Helm`
// first: a valid location wins over `kubectl_yaml_path`; no match: "data did not match any
// variant of untagged enum DeploymentMethod".

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/chart.h"

namespace tessaly::catalogue {

struct Helm {
  ChartLocation location;
};
struct Kubectl {
  std::string kubectl_yaml_path;  // as written (not checked at reading)
};
using DeploymentMethod = std::variant<Helm, Kubectl>;

struct Operator {
  std::string name;
  std::string version;
  std::string namespace_name;  // `namespace`, required
  std::optional<nlohmann::json> values;
  DeploymentMethod method;
};

yaml::Read<Operator> read_operator(yaml::Reader& reader, yaml::Node node);

}  // namespace tessaly::catalogue

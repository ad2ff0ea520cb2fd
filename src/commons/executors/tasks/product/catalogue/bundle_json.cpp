/*
 * Turns catalogue records back into the catalogue's JSON shapes and formats the bundle cycle
 * error. bundle_to_json and bundle_json call each other, so children nest to any depth, and each
 * bundle is built from its charts and operators through chart_json and operator_json. Optional
 * fields are written as JSON null, except where the key is dropped instead, as with an operator's
 * values and a reference's transform.
 */
#include "commons/executors/tasks/product/catalogue/bundle_json.h"

#include <fmt/format.h>

namespace tessaly::catalogue {

namespace {

using nlohmann::json;

json optional_json(const std::optional<std::string>& text) {
  // Absent text maps to null, so the key is still written.
  return text ? json(*text) : json(nullptr);
}

json optional_map(const std::optional<TextMap>& map) { return map ? json(*map) : json(nullptr); }

json chart_json(const Chart& chart) {
  json refs = json::array();
  for (const ValueProviderRef& ref : chart.value_providers) {
    json item = {{"id", ref.id}};
    if (ref.transform) {
      item["transform"] = *ref.transform;
    }
    refs.push_back(std::move(item));
  }
  json out = {
      {"name", chart.name},
      {"version", chart.version},
      {"values", chart.values ? *chart.values : json(nullptr)},
      {"secret-providers", chart.secret_providers},
      {"value-providers", std::move(refs)},
      {"namespace", optional_json(chart.namespace_name)},
      {"timeout", optional_json(chart.timeout)},
  };
  // The key depends on where the chart comes from: location_key names it and location_text gives
  // its value, so each chart carries exactly one location key.
  out[std::string(location_key(chart.location))] = location_text(chart.location);
  return out;
}

json operator_json(const Operator& op) {
  json out = {{"name", op.name}, {"version", op.version}, {"namespace", op.namespace_name}};
  // An operator using Helm writes its location the same way a chart does; any method that is not
  // Helm is read as Kubectl and writes its YAML path instead.
  if (const auto* helm = std::get_if<Helm>(&op.method)) {
    out[std::string(location_key(helm->location))] = location_text(helm->location);
  } else {
    out["kubectl_yaml_path"] = std::get<Kubectl>(op.method).kubectl_yaml_path;
  }
  if (op.values) {
    out["values"] = *op.values;
  }
  return out;
}

json bundle_json(const BundleDeployer& bundle) {
  json charts = json::array();
  for (const Chart& chart : bundle.charts) {
    charts.push_back(chart_json(chart));
  }
  json operators = json::array();
  for (const Operator& op : bundle.operators) {
    operators.push_back(operator_json(op));
  }
  json dependencies = json::array();
  for (const Uuid& id : bundle.dependencies) {
    // Dependencies are written as UUID strings through to_string, the same form as the bundle's
    // own id key.
    dependencies.push_back(id.to_string());
  }
  return {
      {"id", bundle.id.to_string()},
      {"name", bundle.name},
      {"version", bundle.version},
      {"namespace", bundle.namespace_name},
      {"description", bundle.description},
      {"system", bundle.system},
      {"charts", std::move(charts)},
      {"operators", std::move(operators)},
      {"resources",
       {{"cpu", bundle.resources.cpu},
        {"memory", bundle.resources.memory},
        {"storage", bundle.resources.storage}}},
      {"forecast", bundle.forecast ? json(*bundle.forecast) : json(nullptr)},
      {"dependencies", std::move(dependencies)},
      {"children", bundle_to_json(bundle.children)},
  };
}

}  // namespace

json bundle_to_json(std::span<const BundleDeployer> bundles) {
  json out = json::array();
  for (const BundleDeployer& bundle : bundles) {
    out.push_back(bundle_json(bundle));
  }
  return out;
}

json secret_providers_to_json(const SecretProviderMap& providers) {
  json out = json::object();
  for (const auto& [id, config] : providers) {
    const SecretSpec& spec = config.secret;
    // Each provider is wrapped under a secret key, and its type is written as the word that
    // secret_type_word returns.
    out[id] = {{"secret",
                {{"annotations", spec.annotations},
                 {"labels", spec.labels},
                 {"mapping", optional_map(spec.mapping)},
                 {"name", spec.name},
                 {"namespace", spec.namespace_name},
                 {"type", secret_type_word(spec.type)}}}};
  }
  return out;
}

json value_providers_to_json(const ValueProviderMap& providers) {
  json out = json::object();
  for (const auto& [id, config] : providers) {
    out[id] = {{"mapping", optional_map(config.mapping)}};
  }
  return out;
}

std::string BundleDependencyError::display() const {
  return fmt::format("circular bundle dependency involving {}", m_id.to_string());
}

std::string BundleDependencyError::debug() const {
  return fmt::format("CircularDependency({})", m_id.to_string());
}

std::string BundleDependencyError::debug_pretty() const {
  // The pretty debug form puts the id on its own indented line, followed by a trailing comma.
  return fmt::format("CircularDependency(\n    {},\n)", m_id.to_string());
}

Error error_from_circular_dependency(const BundleDependencyError& error) {
  // Only the display text survives, so the id cannot be read back from the resulting Error.
  return Error(error.display());
}

}  // namespace tessaly::catalogue

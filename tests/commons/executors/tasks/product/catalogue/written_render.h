#pragma once
// Test helpers: the written way of rendering a catalogue step by step (the context written as
// YAML, the whole text rendered, the result read back), and the forms two rendered catalogues are
// compared by.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/document.h"
#include "commons/executors/tasks/product/catalogue/render.h"
#include "platform/template/template.h"

namespace tessaly::catalogue::testing {

inline Result<BundleDocument> render_written(const BundleDocument& catalogue,
                                             const std::optional<std::string>& hostname) {
  const nlohmann::json context = catalogue_context(catalogue, hostname);
  TRY_ASSIGN(const std::string text, write_catalogue_template(context));
  tmpl::Settings settings;
  settings.syntax = tmpl::Syntax{"[[", "]]", "[%", "%]", "[#", "#]"};
  auto compiled = tmpl::Template::compile(text, settings);
  if (!compiled) return Error(compiled.error().message());
  auto rendered = compiled->render(context);
  if (!rendered) return Error(rendered.error().message());
  return parse_bundle_document(*rendered);
}

inline void chart_values_present(const std::vector<BundleDeployer>& bundles, nlohmann::json& out) {
  for (const BundleDeployer& bundle : bundles) {
    for (const Chart& chart : bundle.charts) out.push_back(chart.values.has_value());
    for (const Operator& op : bundle.operators) out.push_back(op.values.has_value());
    out.push_back(bundle.bundle_values);
    chart_values_present(bundle.children, out);
  }
}

// Everything a rendered catalogue holds, as JSON; a failure as its message.
inline nlohmann::json rendered_forms(const Result<BundleDocument>& rendered) {
  if (!rendered) return rendered.error().message();
  nlohmann::json present = nlohmann::json::array();
  chart_values_present(rendered->bundles, present);
  return {bundle_to_json(rendered->bundles), nlohmann::json(rendered->values),
          secret_providers_to_json(rendered->secret_providers),
          value_providers_to_json(rendered->value_providers), std::move(present)};
}

}  // namespace tessaly::catalogue::testing

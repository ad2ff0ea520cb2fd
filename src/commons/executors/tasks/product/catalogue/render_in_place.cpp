#include "commons/executors/tasks/product/catalogue/render_in_place.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/template_text.h"
#include "support/text.h"

namespace tessaly::catalogue {
namespace {

// The written way fails when the whole rendered text passes the engine's output bound. The quick
// way is taken only when the written text (bounded from above: six bytes per text byte for
// escapes, k_line_bytes per node for marks, quotes and the line break, k_level_bytes of indentation
// per level of nesting) and
// the results together stay within that bound.
constexpr std::size_t k_line_bytes = 24;
constexpr std::size_t k_level_bytes = 4;
constexpr std::size_t k_escape_factor = 6;
// "[" of a URL location written as "[% raw %][[% endraw %]".
constexpr std::size_t k_location_factor = 22;

class TextRenderer {
 public:
  TextRenderer(const BundleDocument& catalogue, nlohmann::json values,
               const tmpl::Settings& settings, tmpl::RenderBudget& budget)
      : m_catalogue(catalogue), m_settings(settings), m_budget(budget) {
    m_context["values"] = std::move(values);
  }

  const nlohmann::json& values() const { return m_context.at("values"); }

  // Renders `text` in place when it holds a tag; false when the quick way does not apply.
  bool text(std::string& text) {
    count(text.size(), k_escape_factor);
    if (!has_template_tag(text)) return true;
    const auto cached = m_results.find(text);
    if (cached != m_results.end()) {
      text = cached->second;
      return true;
    }
    std::optional<std::string> result = render_alone(text);
    if (!result) return false;
    m_bound += result->size();
    text = m_results.emplace(std::move(text), std::move(*result)).first->second;
    return true;
  }

  bool text(std::optional<std::string>& text) { return !text || this->text(*text); }

  bool json(nlohmann::json& value) {
    if (value.is_string()) return text(value.get_ref<std::string&>());
    count(0, 0);
    const Deeper deeper(*this);
    if (value.is_object()) {
      for (auto& [key, item] : value.items()) {
        count(key.size(), k_escape_factor);
        if (has_template_tag(key) || !json(item)) return false;
      }
    } else if (value.is_array()) {
      for (auto& item : value) {
        if (!json(item)) return false;
      }
    }
    return true;
  }

  bool json(std::optional<nlohmann::json>& value) { return !value || json(*value); }

  bool text_map(TextMap& map) {
    const Deeper deeper(*this);
    for (auto& [key, item] : map) {
      count(key.size(), k_escape_factor);
      if (has_template_tag(key) || !text(item)) return false;
    }
    return true;
  }

  bool text_map(std::optional<TextMap>& map) { return !map || text_map(*map); }

  // A chart location: a local path is the author's text; a URL is never template text.
  bool location(ChartLocation& location) {
    auto* local = std::get_if<Local>(&location);
    if (local != nullptr) return text(local->path);
    count(location_text(location).size(), k_location_factor);
    return true;
  }

  // Counts one node (and its key) of `bytes` text written at most `factor` times over.
  void count(std::size_t bytes, std::size_t factor) { m_bound += node_bytes() + bytes * factor; }
  // Counts `nodes` further nodes without text (a record's other keys and values).
  void count_nodes(std::size_t nodes) { m_bound += nodes * 2 * node_bytes(); }

  // One more level of nesting while it lives.
  class Deeper {
   public:
    explicit Deeper(TextRenderer& out, std::size_t levels = 1) : m_out(out), m_levels(levels) {
      m_out.m_depth += levels;
    }
    ~Deeper() { m_out.m_depth -= m_levels; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;

   private:
    TextRenderer& m_out;
    std::size_t m_levels;
  };

  // The written text and the results stay within the engine's output bound.
  bool within_bound() const { return m_bound <= m_settings.limits.max_output_bytes; }

 private:
  // The rest of the context is built when a text first names it (only `bundles` can be named:
  // the provider maps' keys hold a hyphen); a text that does not cannot tell it is missing.
  std::size_t node_bytes() const { return k_line_bytes + k_level_bytes * m_depth; }

  const nlohmann::json& context_for(std::string_view text) {
    if (!m_context.contains("bundles") && text.find("bundles") != std::string_view::npos) {
      m_context["bundles"] = bundle_to_json(m_catalogue.bundles);
      m_context["secret-providers"] = secret_providers_to_json(m_catalogue.secret_providers);
      m_context["value-providers"] = value_providers_to_json(m_catalogue.value_providers);
    }
    return m_context;
  }

  std::optional<std::string> render_alone(std::string_view text) {
    if (text.find("[%") != std::string_view::npos || text.find("[#") != std::string_view::npos) {
      return std::nullopt;
    }
    const std::optional<yaml::ScalarStyle> style = template_style(text, false);
    if (!style || *style == yaml::ScalarStyle::Literal) return std::nullopt;
    auto compiled = tmpl::Template::compile(text, m_settings);
    if (!compiled) return std::nullopt;
    auto rendered = compiled->render(context_for(text), m_budget);
    if (!rendered) return std::nullopt;
    const TextShape shape = shape_of(*rendered);
    const bool quote = *style == yaml::ScalarStyle::SingleQuoted ? shape.single_quote
                                                                 : shape.double_quote_or_backslash;
    if (!shape.printable || shape.newline || shape.other_break || quote ||
        !is_valid_utf8(*rendered)) {
      return std::nullopt;
    }
    return std::move(*rendered);
  }

  const BundleDocument& m_catalogue;
  const tmpl::Settings& m_settings;
  tmpl::RenderBudget& m_budget;
  nlohmann::json m_context = nlohmann::json::object();
  std::unordered_map<std::string, std::string> m_results;
  std::size_t m_bound = 0;
  std::size_t m_depth = 0;
};

bool render_chart(TextRenderer& out, Chart& chart) {
  const TextRenderer::Deeper deeper(out, 2);
  out.count_nodes(10);
  if (!out.text(chart.name) || !out.text(chart.version) || !out.location(chart.location) ||
      !out.json(chart.values) || !out.text(chart.namespace_name) || !out.text(chart.timeout)) {
    return false;
  }
  for (std::string& id : chart.secret_providers) {
    if (!out.text(id)) return false;
  }
  for (ValueProviderRef& ref : chart.value_providers) {
    if (!out.text(ref.id) || !out.text_map(ref.transform)) return false;
  }
  return true;
}

bool render_operator(TextRenderer& out, Operator& op) {
  const TextRenderer::Deeper deeper(out, 2);
  out.count_nodes(6);
  if (!out.text(op.name) || !out.text(op.version) || !out.text(op.namespace_name) ||
      !out.json(op.values)) {
    return false;
  }
  if (auto* helm = std::get_if<Helm>(&op.method)) return out.location(helm->location);
  return out.text(std::get<Kubectl>(op.method).kubectl_yaml_path);
}

bool render_bundles(TextRenderer& out, std::vector<BundleDeployer>& bundles) {
  const TextRenderer::Deeper deeper(out, 2);
  for (BundleDeployer& bundle : bundles) {
    out.count_nodes(20 + bundle.dependencies.size());
    for (const Quantity* quantity :
         {&bundle.resources.cpu, &bundle.resources.memory, &bundle.resources.storage}) {
      out.count(quantity->size(), k_escape_factor);
    }
    // Quantities read back only as quantities: one with a tag is left to the written way.
    const Resources& resources = bundle.resources;
    if (!out.text(bundle.name) || !out.text(bundle.version) || !out.text(bundle.namespace_name) ||
        !out.text(bundle.description) || has_template_tag(resources.cpu) ||
        has_template_tag(resources.memory) || has_template_tag(resources.storage)) {
      return false;
    }
    for (Chart& chart : bundle.charts) {
      if (!render_chart(out, chart)) return false;
    }
    for (Operator& op : bundle.operators) {
      if (!render_operator(out, op)) return false;
    }
    bundle.bundle_values = nullptr;  // no key of the written text
    if (!render_bundles(out, bundle.children)) return false;
  }
  return true;
}

}  // namespace

std::optional<BundleDocument> render_in_place(const BundleDocument& catalogue,
                                              nlohmann::json values, const tmpl::Settings& settings,
                                              tmpl::RenderBudget& budget) {
  TextRenderer out(catalogue, std::move(values), settings, budget);
  BundleDocument rendered;
  rendered.bundles = catalogue.bundles;
  if (!render_bundles(out, rendered.bundles)) return std::nullopt;
  for (const auto& [key, value] : out.values().items()) {
    if (has_template_tag(key)) return std::nullopt;
    rendered.values[key] = value;
  }
  for (auto& [key, value] : rendered.values) {
    const TextRenderer::Deeper deeper(out);
    out.count(key.size(), k_escape_factor);
    if (!out.json(value)) return std::nullopt;
  }
  rendered.secret_providers = catalogue.secret_providers;
  for (auto& [id, config] : rendered.secret_providers) {
    SecretSpec& spec = config.secret;
    const TextRenderer::Deeper deeper(out, 3);
    out.count(id.size(), k_escape_factor);
    out.count_nodes(8);
    if (has_template_tag(id) || !out.text(spec.namespace_name) || !out.text(spec.name) ||
        !out.text_map(spec.mapping) || !out.text_map(spec.annotations) ||
        !out.text_map(spec.labels)) {
      return std::nullopt;
    }
  }
  rendered.value_providers = catalogue.value_providers;
  for (auto& [id, config] : rendered.value_providers) {
    const TextRenderer::Deeper deeper(out, 2);
    out.count(id.size(), k_escape_factor);
    out.count_nodes(2);
    if (has_template_tag(id) || !out.text_map(config.mapping)) return std::nullopt;
  }
  if (!out.within_bound()) return std::nullopt;
  return rendered;
}

}  // namespace tessaly::catalogue

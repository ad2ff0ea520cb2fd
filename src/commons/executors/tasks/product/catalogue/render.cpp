/*
 * Renders the bundle catalogue as a template over itself, in one of two ways.
 * render_bundle_catalogue first tries render_in_place, which renders each text of the document on
 * its own against the values. When that declines, it builds the full JSON context and
 * TemplateWriter writes it as YAML text with template tags kept byte-exact. The engine then
 * renders that text using "[[ ]]", "[% %]" and "[# #]" tags, and the result is parsed back into a
 * BundleDocument. TemplateWriter tracks its position with Where so bundles, chart lists and charts
 * get their special cases. It also keeps a key path for error messages and returns the first error
 * in place of the text.
 */
#include "commons/executors/tasks/product/catalogue/render.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commons/executors/tasks/product/catalogue/bundle_json.h"
#include "commons/executors/tasks/product/catalogue/json_merge.h"
#include "commons/executors/tasks/product/catalogue/render_in_place.h"
#include "commons/executors/tasks/product/catalogue/template_text.h"
#include "platform/template/template.h"
#include "platform/yaml/emitter.h"
#include "platform/yaml/read_error.h"

namespace tessaly::catalogue {
namespace {

// A chart's or operator's URL text is our serialisation, not the author's text, so it is never
// template text: percent-encoding turns "[ x" into "[%20x", a block tag opener to the engine. Each
// "[" that would open a tag is written as a raw block holding it, which the engine prints as "[".
// Text without an opener is returned as it is.
std::string literal_for_engine(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "[" followed by "[", "%" or "#" counts as an opener; a lone "[" or one at the end is
    // copied as is. For example, "a[[b" becomes "a" + "[% raw %][[% endraw %]" + "[b", which the
    // engine prints as "a[[b".
    const bool opener = text[i] == '[' && i + 1 < text.size() &&
                        (text[i + 1] == '[' || text[i + 1] == '%' || text[i + 1] == '#');
    if (opener) {
      out += "[% raw %][[% endraw %]";
    } else {
      out += text[i];
    }
  }
  return out;
}

// True only when cpu, memory and storage are all present as empty strings. A missing key or a
// non-string value gives false, and other members are not looked at.
bool empty_resources(const nlohmann::json& resources) {
  if (!resources.is_object()) return false;
  for (const char* key : {"cpu", "memory", "storage"}) {
    const auto found = resources.find(key);
    if (found == resources.end() || !found->is_string() ||
        !found->get_ref<const std::string&>().empty()) {
      return false;
    }
  }
  return true;
}

// Walks the JSON context depth-first into yaml::Emitter. m_out, m_path and m_error are never
// reset, so each instance serves one write.
class TemplateWriter {
 public:
  Result<std::string> write(const nlohmann::json& context) {
    value(context, Where::Top);
    // The error is checked after the walk, and whatever the emitter holds is then discarded.
    if (m_error) return std::move(*m_error);
    return m_out.finish();
  }

 private:
  // Which objects are bundles (the items of the top-level `bundles` and of a bundle's `children`)
  // and which are charts or operators (the items of a bundle's `charts` and `operators`).
  enum class Where : std::uint8_t { Other, Top, BundleList, Bundle, ChartList, Chart };

  // Items of a bundle list are bundles and items of a chart list are charts. Any other list's
  // items become Other, so their members get no special case.
  static Where item_where(Where list) {
    if (list == Where::BundleList) return Where::Bundle;
    if (list == Where::ChartList) return Where::Chart;
    return Where::Other;
  }

  static Where member_where(Where object, std::string_view key) {
    if ((object == Where::Top && key == "bundles") ||
        (object == Where::Bundle && key == "children")) {
      return Where::BundleList;
    }
    if (object == Where::Bundle && (key == "charts" || key == "operators")) return Where::ChartList;
    return Where::Other;
  }

  // Only the first failure's path is recorded.
  void fail_unchanged() {
    if (!m_error) {
      m_error =
          Error::format("cannot write template text at '{}' unchanged", yaml::path_text(m_path));
    }
  }

  void text(std::string_view text, bool is_key) {
    // Text without a tag gets the emitter's normal styling; only tagged text needs a style that
    // keeps its bytes.
    if (!has_template_tag(text)) {
      m_out.text(text);
      return;
    }
    if (auto style = template_style(text, is_key)) {
      m_out.scalar(text, *style);
    } else {
      fail_unchanged();
    }
  }

  void value(const nlohmann::json& node, Where where) {
    // Once an error is set, no further values are written.
    if (m_error) return;
    if (node.is_string()) {
      text(node.get_ref<const std::string&>(), false);
    } else if (node.is_array()) {
      m_out.begin_sequence();
      std::size_t index = 0;
      for (const auto& item : node) {
        m_path.push_back({yaml::PathFrame::Kind::Index, {}, index++});
        value(item, item_where(where));
        m_path.pop_back();
      }
      m_out.end_sequence();
    } else if (node.is_object()) {
      m_out.begin_mapping();
      for (const auto& [key, item] : node.items()) {
        // The check comes before the key is written, so a skipped `resources` leaves no key
        // without a value.
        if (where == Where::Bundle && key == "resources" && empty_resources(item)) continue;
        m_path.push_back({yaml::PathFrame::Kind::Key, key, 0});
        text(key, true);
        // Only the string `repository` and `uri` of a chart or operator item are escaped; every
        // other string keeps its tags live.
        if (where == Where::Chart && item.is_string() && (key == "repository" || key == "uri")) {
          text(literal_for_engine(item.get_ref<const std::string&>()), false);
        } else {
          value(item, member_where(where, key));
        }
        m_path.pop_back();
      }
      m_out.end_mapping();
    } else {
      // Numbers, booleans and null are written by the emitter's JSON path.
      m_out.json(node);
    }
  }

  yaml::Emitter m_out;
  std::vector<yaml::PathFrame> m_path;
  std::optional<Error> m_error;
};

// Any byte other than an ASCII letter, digit, '-' or '.' fails; an empty name passes because the
// loop never runs.
Result<void> check_host_name(std::string_view hostname) {
  for (const char c : hostname) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return Error::format("invalid host name '{}'", hostname);
  }
  return ok();
}

}  // namespace

nlohmann::json catalogue_values(const BundleDocument& catalogue,
                                const std::optional<std::string>& hostname) {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [key, value] : catalogue.values) values[key] = value;
  // The overlay always carries `global`: null with no host name, or `{hostname: h}` otherwise.
  // merge_json_values applies it over the catalogue's own values.
  nlohmann::json overlay = {{"global", nullptr}};
  if (hostname) overlay["global"] = {{"hostname", *hostname}};
  merge_json_values(values, overlay);
  return values;
}

nlohmann::json catalogue_context(const BundleDocument& catalogue,
                                 const std::optional<std::string>& hostname) {
  return nlohmann::json{{"bundles", bundle_to_json(catalogue.bundles)},
                        {"secret-providers", secret_providers_to_json(catalogue.secret_providers)},
                        {"value-providers", value_providers_to_json(catalogue.value_providers)},
                        {"values", catalogue_values(catalogue, hostname)}};
}

Result<std::string> write_catalogue_template(const nlohmann::json& context) {
  return TemplateWriter().write(context);
}

Result<BundleDocument> render_bundle_catalogue(const BundleDocument& catalogue,
                                               const std::optional<std::string>& hostname,
                                               std::stop_token stop) {
  // The host name is checked before any rendering starts.
  if (hostname) TRY(check_host_name(*hostname));
  tmpl::Settings settings;
  settings.syntax = tmpl::Syntax{"[[", "]]", "[%", "%]", "[#", "#]"};
  // This one budget is shared by all of the quick way's small renders.
  tmpl::RenderBudget quick_budget(settings.limits.max_iterations, stop);
  // A none result only means the quick way does not apply, and the code falls through to the
  // written way.
  if (auto quick = render_in_place(catalogue, catalogue_values(catalogue, hostname), settings,
                                   quick_budget)) {
    return std::move(*quick);
  }
  // The written way is one render with a budget of its own, so its errors are those of the text.
  const nlohmann::json context = catalogue_context(catalogue, hostname);
  TRY_ASSIGN(const std::string text, write_catalogue_template(context));
  auto compiled = tmpl::Template::compile(text, settings);
  // A compile failure is returned with the engine's message.
  if (!compiled) return Error(compiled.error().message());
  auto rendered = compiled->render(context, std::move(stop));
  if (!rendered) {
    // An interruption from `stop` gets a fixed message; other engine errors keep theirs.
    if (rendered.error().kind == tmpl::TemplateErrorKind::Interrupted) {
      return Error("Rendering of the bundle catalogue was interrupted");
    }
    return Error(rendered.error().message());
  }
  // The rendered text is parsed again, so a result that breaks the YAML or the document's form
  // fails here.
  return parse_bundle_document(*rendered);
}

}  // namespace tessaly::catalogue

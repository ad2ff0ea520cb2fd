/*
 * Checks the catalogue values that become helm and kubectl arguments, gathering each refusal as a
 * ToolValueProblem instead of stopping at the first. A Checker is made for each chart, operator or
 * bundle with that item's kind and name. Each of its checks appends to a vector the caller owns.
 * check_chart and check_operator run the checks in a fixed field order, and the public functions
 * start a fresh vector for each call. tool_value_error turns one problem into the user's message.
 */
#include "commons/executors/tasks/product/catalogue/tool_values.h"

#include <fmt/format.h>

#include <variant>

#include "commons/config/field_checks.h"
#include "commons/executors/tasks/product/catalogue/template_text.h"
#include "support/overloaded.h"
#include "support/text.h"

namespace tessaly::catalogue {
namespace {

// helm keeps a release's name in labels and Secret names: 53 characters leave room for its
// suffixes.
constexpr std::size_t k_release_name_max = 53;

// The release rule's 53 matches k_release_name_max.
constexpr std::string_view k_release_name_rule =
    "a release name is 1-53 lower-case letters, digits and \"-\", starting and ending with a "
    "letter or digit";
constexpr std::string_view k_namespace_rule =
    "a namespace is 1-63 lower-case letters, digits and \"-\", starting and ending with a letter "
    "or digit";

// Collects the problems of one chart, operator or bundle.
class Checker {
 public:
  // Holds references to the name and the output vector, so a Checker must not outlive the item or
  // the vector it was made with.
  Checker(std::string_view kind, const std::string& name, TemplateTexts templates,
          std::vector<ToolValueProblem>& out)
      : m_kind(kind), m_name(name), m_templates(templates), m_out(out) {}

  void release_name(const std::string& value) {
    // Under Skip, a value holding a tag is left for the check after rendering, since its final
    // text is not yet known.
    if (!skipped(value) && !config::is_dns1123_label(value, k_release_name_max)) {
      add("release name", value, k_release_name_rule);
    }
  }
  void namespace_name(const std::string& value) {
    if (!skipped(value) && !config::is_dns1123_label(value)) {
      add("namespace", value, k_namespace_rule);
    }
  }
  // A value the tool reads after its option or as an argument of its own.
  void plain(std::string_view field, const std::string& value, std::string_view tool) {
    // For example, a version "--debug" is refused, while "1.2.3" or "v-1" passes.
    if (!skipped(value) && value.starts_with('-')) {
      add(field, value,
          fmt::format("it starts with \"-\", which {} would read as an option", tool));
    }
  }
  // Only the Local alternative is checked; any other location passes.
  void location(const ChartLocation& location) {
    // A URL's text starts with its scheme; only a path can start with "-".
    if (const auto* local = std::get_if<Local>(&location)) plain("chart path", local->path, "helm");
  }

 private:
  bool skipped(const std::string& value) const {
    // With Check, every value is tested, tag or not.
    return m_templates == TemplateTexts::Skip && has_template_tag(value);
  }
  void add(std::string_view field, const std::string& value, std::string_view rule) {
    // Field, value and rule are copied into the problem. kind stays a view, which holds because
    // every kind passed to a Checker here is a string literal.
    m_out.push_back({m_kind, m_name, std::string(field), value, std::string(rule)});
  }

  std::string_view m_kind;
  const std::string& m_name;
  TemplateTexts m_templates;
  std::vector<ToolValueProblem>& m_out;
};

void check_chart(const Chart& chart, TemplateTexts templates, std::vector<ToolValueProblem>& out) {
  Checker check("chart", chart.name, templates, out);
  check.release_name(chart.name);
  // A chart naming no namespace is not checked here. It is deployed into the bundle's namespace,
  // which bundle_value_problems checks.
  if (chart.namespace_name) check.namespace_name(*chart.namespace_name);
  check.plain("version", chart.version, "helm");
  if (chart.timeout) check.plain("timeout", *chart.timeout, "helm");
  check.location(chart.location);
}

void check_operator(const Operator& op, TemplateTexts templates,
                    std::vector<ToolValueProblem>& out) {
  Checker check("operator", op.name, templates, out);
  check.release_name(op.name);
  check.namespace_name(op.namespace_name);
  check.plain("version", op.version, "helm");
  // A helm operator's chart location follows the chart rule; a kubectl operator's manifest path is
  // tested against kubectl.
  std::visit(Overloaded{
                 [&](const Helm& helm) { check.location(helm.location); },
                 [&](const Kubectl& kubectl) {
                   check.plain("manifest path", kubectl.kubectl_yaml_path, "kubectl");
                 },
             },
             op.method);
}

}  // namespace

// For example, kind "chart" and name "redis" give "chart.redis".
std::string ToolValueProblem::scope() const { return fmt::format("{}.{}", kind, name); }

std::vector<ToolValueProblem> chart_value_problems(const Chart& chart, TemplateTexts templates) {
  std::vector<ToolValueProblem> out;
  check_chart(chart, templates, out);
  return out;
}

std::vector<ToolValueProblem> operator_value_problems(const Operator& op, TemplateTexts templates) {
  std::vector<ToolValueProblem> out;
  check_operator(op, templates, out);
  return out;
}

std::vector<ToolValueProblem> bundle_value_problems(const BundleDeployer& bundle,
                                                    TemplateTexts templates) {
  std::vector<ToolValueProblem> out;
  // A temporary Checker is used for one check. Its problem lands in `out` before any chart's or
  // operator's, so the bundle's namespace comes first.
  Checker(std::string_view("bundle"), bundle.name, templates, out)
      .namespace_name(bundle.namespace_name);
  for (const Chart& chart : bundle.charts) check_chart(chart, templates, out);
  for (const Operator& op : bundle.operators) check_operator(op, templates, out);
  return out;
}

Error tool_value_error(const ToolValueProblem& problem) {
  std::string kind(problem.kind);
  // Upper-cases the first letter by ASCII offset, which holds for the three lower-case kinds:
  // "chart" becomes "Chart".
  if (!kind.empty()) kind.front() = static_cast<char>(kind.front() - 'a' + 'A');
  return Error::format("{} {} has an unusable {} {}: {}", kind, debug_quote(problem.name),
                       problem.field, debug_quote(problem.value), problem.rule);
}

}  // namespace tessaly::catalogue

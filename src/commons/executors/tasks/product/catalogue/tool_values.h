#pragma once
// The catalogue texts that reach helm's and kubectl's command lines, each of which must stay the
// one value it is meant to be. Release names and namespaces are checked as Kubernetes checks them
// (DNS-1123 labels, a release name at most 53 characters as helm allows); versions, timeouts and
// paths must not start with "-", where the tool would read an option. The bundle step's check
// runs these on the catalogue as loaded, the deployment again on the rendered one.

#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/tasks/product/catalogue/bundle_record.h"
#include "support/error.h"

namespace tessaly::catalogue {

struct ToolValueProblem {
  std::string_view kind;  // "chart", "operator" or "bundle"
  std::string name;       // the chart's, operator's or bundle's
  std::string field;      // "release name", "namespace", "version", "timeout", "chart path", ...
  std::string value;
  std::string rule;  // why the value is refused

  // "{kind}.{name}", as the configuration error names it.
  std::string scope() const;

  friend bool operator==(const ToolValueProblem&, const ToolValueProblem&) = default;
};

// Whether a text holding a template tag is checked (it is only known after rendering).
enum class TemplateTexts { Check, Skip };

// A chart's release name, namespace (when it names one), version, timeout (when given) and local
// chart path, in this order.
std::vector<ToolValueProblem> chart_value_problems(const Chart& chart, TemplateTexts templates);

// An operator's release name (also its Deployment's name), namespace, version, and its local
// chart path or manifest path, in this order.
std::vector<ToolValueProblem> operator_value_problems(const Operator& op, TemplateTexts templates);

// The bundle's namespace, then its charts, then its operators, in list order; its children are
// not looked at.
std::vector<ToolValueProblem> bundle_value_problems(const BundleDeployer& bundle,
                                                    TemplateTexts templates);

// "Chart {name} has an unusable {field} {value}: {rule}" ("Operator", "Bundle"), the name and the
// value debug-quoted.
Error tool_value_error(const ToolValueProblem& problem);

}  // namespace tessaly::catalogue

/*
 * Reads an operator record. The four fixed keys go through `read_record`, and every other key is
 * set aside to choose the deployment method. The choice is an untagged trial over the leftover
 * keys: first a chart location through `resolve_chart_location`, then a `kubectl_yaml_path` text
 * through `read_text_entry`.
 */
#include "commons/executors/tasks/product/catalogue/operator.h"

#include <array>

#include "commons/executors/tasks/product/catalogue/catalogue_yaml.h"
#include "platform/yaml/record.h"

namespace tessaly::catalogue {

namespace {

constexpr std::array k_operator_fields{
    yaml::required<&Operator::name>("name"),
    yaml::required<&Operator::version>("version"),
    yaml::required<&Operator::namespace_name>("namespace"),
    yaml::optional<&Operator::values>("values"),
};

}  // namespace

yaml::Read<Operator> read_operator(yaml::Reader& reader, yaml::Node node) {
  TRY_ASSIGN(const yaml::Node resolved, reader.resolve(node));
  yaml::SetAside rest;
  TRY_ASSIGN(
      Operator op,
      yaml::read_record(reader, resolved,
                        yaml::RecordSpec<Operator>{"struct Operator", k_operator_fields}, &rest));
  // The method is read only after the record succeeds, because it depends on the keys the record
  // set aside.
  TRY_ASSIGN(
      op.method,
      yaml::read_untagged_rest<DeploymentMethod>(
          reader, resolved, rest, "DeploymentMethod",
          [&](yaml::Reader& r, const yaml::SetAside& entries) -> yaml::Read<DeploymentMethod> {
            TRY_ASSIGN(ChartLocation location, resolve_chart_location(r, resolved, entries));
            return DeploymentMethod(Helm{std::move(location)});
          },
          [](yaml::Reader& r, const yaml::SetAside& entries) -> yaml::Read<DeploymentMethod> {
            // The path must occur exactly once and be YAML text; it is kept as written.
            TRY_ASSIGN(std::string path, read_text_entry(r, entries, "kubectl_yaml_path"));
            return DeploymentMethod(Kubectl{std::move(path)});
          }));
  return op;
}

}  // namespace tessaly::catalogue

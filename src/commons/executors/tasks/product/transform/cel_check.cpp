/*
 * Checks CEL maps at configuration time without any real data. Each expression is compiled and
 * then evaluated once against an empty `data` object. Only compile failures, binding failures and
 * references to undeclared variables are reported, each tagged with its target key.
 */
#include "commons/executors/tasks/product/transform/cel_check.h"

namespace tessaly {

std::vector<config::CelMapProblem> validate_cel_map(const TransformMap& map) {
  if (map.empty()) return {config::CelMapProblem{"must not be an empty map", std::nullopt}};
  std::vector<config::CelMapProblem> problems;
  for (const auto& [target, expression] : map) {
    if (auto problem = check_cel_expression(target, expression)) {
      problems.push_back(std::move(*problem));
    }
  }
  return problems;
}

std::optional<config::CelMapProblem> check_cel_expression(std::string_view target,
                                                          std::string_view expression) {
  auto problem = [&](std::string message) {
    return config::CelMapProblem{std::move(message), std::string(target)};
  };
  auto program = cel::Program::compile(expression);
  if (!program) return problem(fmt::format("invalid CEL: {}", program.error().chain()));
  auto ctx = bind_cel_data(nlohmann::json::object());
  if (!ctx) return problem(ctx.error().chain());
  auto value = program->evaluate(*ctx);
  // Against an empty object, other evaluation errors such as a missing key are expected, so they
  // are ignored. An undeclared reference, such as writing `foo.bar` instead of `data.foo.bar`, is
  // reported with the variable's name.
  if (!value && value.error().kind == cel::ErrorKind::UndeclaredReference) {
    return problem(fmt::format(
        "references undeclared variable '{}' \u2014 only `data` is available (did you forget the "
        "`data.` prefix?)",
        value.error().name));
  }
  return std::nullopt;
}

}  // namespace tessaly

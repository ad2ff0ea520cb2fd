/*
 * Implements expression transforms. bind_cel_data wraps a provider's output as the CEL variable
 * `data`. apply_transforms evaluates each mapping entry and writes its JSON result into the base
 * at a dotted target path. set_path builds or replaces the intermediate objects along that path,
 * using the segments that split_text produces.
 */
#include "commons/executors/tasks/product/transform/transform.h"

namespace tessaly {

Result<cel::Context> bind_cel_data(const nlohmann::json& data) {
  cel::Context ctx;
  auto bound = ctx.add_json_variable("data", data);
  if (!bound) {
    return Error(fmt::format("failed to bind CEL variable 'data': {}", bound.error().chain()));
  }
  return ctx;
}

std::vector<std::string_view> split_text(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    // The last piece is everything after the final separator and may be empty. The result
    // therefore always has exactly one more piece than there are separators.
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

namespace {

// Makes `value` an object (discarding any other content) and returns its member `name`,
// created as null when missing.
nlohmann::json& member_of(nlohmann::json& value, std::string_view name) {
  // operator[] on an array or a scalar would throw: replace it first.
  if (!value.is_object()) value = nlohmann::json::object();
  return value[std::string(name)];
}

// Each segment except the last is descended into, creating it or replacing a non-object. For
// example, target "a.b" on base {"a":1} replaces 1 with {} and gives {"a":{"b":result}}. An empty
// target yields one empty segment, so the result is stored under the key "".
void set_path(nlohmann::json& base, std::string_view target, nlohmann::json result) {
  std::vector<std::string_view> segments = split_text(target, '.');
  nlohmann::json* current = &base;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    nlohmann::json& next = member_of(*current, segments[i]);
    current = &next;
  }
  member_of(*current, segments.back()) = std::move(result);
}

}  // namespace

Result<nlohmann::json> apply_transforms(const TransformMap& mapping, const cel::Context& ctx,
                                        nlohmann::json base) {
  for (const auto& [target, expression] : mapping) {
    auto program = cel::Program::compile(expression);
    if (!program) {
      return Error(
          fmt::format("invalid CEL expression '{}': {}", expression, program.error().chain()));
    }
    auto value = program->evaluate(ctx);
    if (!value) {
      return Error(fmt::format("CEL expression '{}' failed to evaluate: {}", expression,
                               value.error().message));
    }
    auto converted = cel::to_json(*value);
    if (!converted) {
      return Error(fmt::format("CEL expression '{}' produced a non-JSON value: {}", expression,
                               converted.error().chain()));
    }
    // All entries write into the same base, so a later target can overwrite an earlier one. The
    // context stays bound to the original data, so expressions never see those writes.
    set_path(base, target, std::move(*converted));
  }
  return base;
}

}  // namespace tessaly

/*
 * Applies a secret's CEL mapping to its data. map_secret_data copies the data into a JSON object
 * and binds it as `data`. apply_mapping then evaluates each expression over that binding and
 * writes the string results back into the data map. The JSON copy and the context's text are both
 * wiped once they are no longer needed. debug_string renders data with its keys only.
 */
#include "commons/executors/tasks/product/secret_provider/map_secret_data.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commons/executors/tasks/product/transform/transform.h"
#include "platform/cel/cel.h"
#include "support/secret.h"

namespace tessaly {
namespace {

// Names the JSON kind for the type-mismatch error. It is called only after a string result has
// been ruled out, and any type not listed here is reported as "number".
std::string_view json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::object:
      return "object";
    default:
      return "number";
  }
}

// Sets each target of `mapping` in `data` to its expression's text, evaluated over `ctx`.
Result<SecretData> apply_mapping(const catalogue::TextMap& mapping, const cel::Context& ctx,
                                 SecretData data) {
  for (const auto& [key, expression] : mapping) {
    auto program = cel::Program::compile(expression);
    if (!program) {
      return Error::format("invalid CEL expression '{}': {}", expression, program.error().chain());
    }
    auto value = program->evaluate(ctx);
    if (!value) {
      return Error::format(
          "secret transform target '{}' (expr '{}') failed to evaluate (details withheld to "
          "avoid leaking secret material)",
          key, expression);
    }
    auto converted = cel::to_json(*value);
    if (!converted) {
      return Error::format(
          "secret transform target '{}' (expr '{}') produced a non-representable "
          "value",
          key, expression);
    }
    if (!converted->is_string()) {
      return Error::format(
          "secret transform target '{}' (expr '{}') must evaluate to a string, got a {} value", key,
          expression, json_kind(*converted));
    }
    // operator[] adds the key when it is absent. The old value is wiped before it is overwritten,
    // and the result string is moved in so no extra copy of it stays behind.
    std::string& text = data[key];
    secure_wipe(text);
    text = std::move(converted->get_ref<std::string&>());
  }
  return data;
}

}  // namespace

Result<SecretData> map_secret_data(const catalogue::TextMap& mapping, SecretData data) {
  nlohmann::json encoded = nlohmann::json::object();
  // Every value is stored as a JSON string, so expressions see `data` as an object of strings.
  for (const auto& [key, value] : data) encoded[key] = value;
  auto bound = bind_cel_data(encoded);
  // The JSON copy is needed only for binding, the bound copy only for the evaluations.
  for (auto& value : encoded) secure_wipe(value.get_ref<std::string&>());
  TRY_ASSIGN(cel::Context ctx, std::move(bound));
  auto mapped = apply_mapping(mapping, ctx, std::move(data));
  // The context's text is wiped on success and on failure alike, before the result is returned.
  ctx.wipe_text();
  return mapped;
}

std::string debug_string(const SecretData& data) {
  std::string text = "{";
  for (const auto& [key, value] : data) {
    // The {:?} spec quotes each key. The separator is added once text holds more than the opening
    // brace; for example, keys a and b give {"a": ***, "b": ***}.
    text += fmt::format("{}{:?}: ***", text.size() > 1 ? ", " : "", key);
  }
  return text + "}";
}

}  // namespace tessaly

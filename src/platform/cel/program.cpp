/*
 * Links parsing to evaluation. Program::compile parses the text once into a shared, immutable
 * tree, and evaluate runs that tree against a Context, so one Program can be evaluated with many
 * Contexts. Context keeps variables as name/value pairs in insertion order. wipe_text overwrites
 * the string and bytes text held in the bound variables, walking through lists and maps.
 */
#include "platform/cel/eval.h"
#include "platform/cel/parser.h"
#include "support/secret.h"

namespace tessaly::cel {

// Display names for error kinds; a value outside the listed enumerators gets "Unknown".
std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::UndeclaredReference:
      return "UndeclaredReference";
    case ErrorKind::NoSuchKey:
      return "NoSuchKey";
    case ErrorKind::NoMatchingOverload:
      return "NoMatchingOverload";
    case ErrorKind::DivisionByZero:
      return "DivisionByZero";
    case ErrorKind::ModulusByZero:
      return "ModulusByZero";
    case ErrorKind::Overflow:
      return "Overflow";
    case ErrorKind::InvalidArgument:
      return "InvalidArgument";
    case ErrorKind::LimitExceeded:
      return "LimitExceeded";
  }
  return "Unknown";
}

// Recurses into list items and into both the keys and the values of maps; other kinds hold no text
// and are skipped.
void wipe_text(const Value& value) {
  switch (value.kind()) {
    case Kind::String:
    case Kind::Bytes:
      // Value::string and Value::bytes make the text a non-const object.
      secure_wipe(const_cast<std::string&>(value.as_text()));
      break;
    case Kind::List:
      for (const Value& item : value.as_list().items) wipe_text(item);
      break;
    case Kind::Map:
      for (const auto& [key, item] : value.as_map().entries) {
        wipe_text(key);
        wipe_text(item);
      }
      break;
    default:
      break;
  }
}

void Context::wipe_text() {
  for (const auto& variable : m_variables) cel::wipe_text(variable.second);
}

Result<void> Context::add_json_variable(std::string name, const nlohmann::json& value) {
  TRY_ASSIGN(Value v, from_json(value));
  add_variable(std::move(name), std::move(v));
  return ok();
}

// Linear scan; a repeated name overwrites the value in place, so find sees at most one match per
// name.
void Context::add_variable(std::string name, Value value) {
  for (auto& [n, v] : m_variables) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  m_variables.emplace_back(std::move(name), std::move(value));
}

const Value* Context::find(std::string_view name) const {
  for (const auto& [n, v] : m_variables) {
    if (n == name) return &v;
  }
  return nullptr;
}

Result<Program> Program::compile(std::string_view text) {
  TRY_ASSIGN(NodePtr root, parse(text));
  // Shared ownership lets copies of a Program use the same tree.
  return Program(std::shared_ptr<const Node>(std::move(root)));
}

tl::expected<Value, EvalError> Program::evaluate(const Context& ctx) const {
  return evaluate_tree(*m_root, ctx);
}

}  // namespace tessaly::cel

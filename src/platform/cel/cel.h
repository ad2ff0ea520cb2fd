#pragma once
// An evaluator for the Common Expression Language. Compile an expression once, bind variables
// from JSON into a Context, evaluate, and convert the result back to JSON.
//
//   TRY_ASSIGN(auto program, cel::Program::compile("data.port + 1u"));
//   cel::Context ctx;
//   TRY(ctx.add_json_variable("data", json));
//   auto value = program.evaluate(ctx);   // tl::expected<Value, EvalError>
//   TRY_ASSIGN(auto out, cel::to_json(*value));
//
// No text this layer produces contains a value of the bound data.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/cel/eval_error.h"
#include "platform/cel/value.h"
#include "support/result.h"

namespace tessaly::cel {

struct Node;

// The variables of an evaluation. The standard functions and macros are built in.
class Context {
 public:
  // Binds `name` to the JSON value: integers >= 0 become uint, negative ones int, other numbers
  // double, objects maps with string keys. Fails on invalid UTF-8, binary values or nesting
  // deeper than the depth limit; the text names no value and no key.
  Result<void> add_json_variable(std::string name, const nlohmann::json& value);
  void add_variable(std::string name, Value value);

  // The bound value, or nullptr.
  const Value* find(std::string_view name) const;

  // wipe_text of every bound value: for secret data, once its evaluations are done. Results
  // taken from the data share its text and are emptied too.
  void wipe_text();

 private:
  std::vector<std::pair<std::string, Value>> m_variables;
};

// A compiled expression: immutable, cheap to copy, evaluable from several threads at once.
class Program {
 public:
  // Fails with a one-line parse error "line:column: message".
  static Result<Program> compile(std::string_view text);

  tl::expected<Value, EvalError> evaluate(const Context& ctx) const;

 private:
  explicit Program(std::shared_ptr<const Node> root) : m_root(std::move(root)) {}
  std::shared_ptr<const Node> m_root;
};

// Overwrites with zeros and empties, in place, the text of the string and bytes values in
// `value`, nested ones and map keys included, and so of every value sharing that text.
void wipe_text(const Value& value);

// A JSON value from bound data, as add_json_variable converts it.
Result<Value> from_json(const nlohmann::json& value);

// int -> integer, uint -> unsigned, double -> number (NaN and infinities -> null), bytes -> Base64,
// timestamp -> RFC 3339 with "+00:00", duration -> integer nanoseconds, map keys -> text. Type
// values and maps whose keys collide as member names have no JSON form.
Result<nlohmann::json> to_json(const Value& value);

}  // namespace tessaly::cel

#pragma once
// Evaluates a compiled program against a context. One Renderer serves one render call; it owns
// the scopes and the output buffer and is dropped afterwards. It spends from the caller's budget:
// every expression and loop iteration looks at the stop request, and the items of loops, range,
// list repetition and the walking filters are counted before they are made.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/template/ast.h"
#include "platform/template/value.h"

namespace tessaly::tmpl::detail {

class Renderer {
 public:
  Renderer(const Program& program, const Json& context, RenderBudget& budget);

  TemplateResult<std::string> run();

  // Evaluates an expression; the result may be undefined.
  TemplateResult<Value> eval(const Expr& e);

  const Limits& limits() const { return m_program.limits; }

  // Counts `n` iterations against the budget; fails past it or once a stop was requested.
  TemplateResult<void> spend(std::size_t n = 0) { return m_budget.spend(n); }
  // The items iterate() gives for `value`, counted against the budget before they are made.
  TemplateResult<std::vector<Value>> items_of(const Value& value);
  // The code points of `text`, counted the same way; fails when it is not valid UTF-8.
  TemplateResult<std::vector<std::string_view>> code_points_of(std::string_view text);

  // "undefined value: `expr`" at `line`.
  static TemplateError undefined_error(const Value& value, std::size_t line);
  // Fails when `value` is undefined.
  static TemplateResult<void> need(const Value& value, std::size_t line);

 private:
  using Scope = std::vector<std::pair<std::string, Value>>;

  TemplateResult<void> render_body(const Body& body);
  TemplateResult<void> render_node(const Node& node);
  TemplateResult<void> render_node_inner(const Node& node);
  TemplateResult<void> render_for(const Node& node);
  TemplateResult<void> render_set(const Node& node);
  TemplateResult<void> append(std::string_view text);

  TemplateResult<Value> eval_node(const Expr& e);
  TemplateResult<Value> eval_container(const Expr& e);
  TemplateResult<Value> eval_unary(const Expr& e);
  TemplateResult<Value> eval_binary(const Expr& e);
  TemplateResult<Value> eval_compare(const Expr& e);
  TemplateResult<Value> eval_builtin(const Expr& e);
  TemplateResult<Value> eval_call(const Expr& e);
  Value lookup(const std::string& name, const Expr& e) const;
  TemplateResult<Value> attribute(const Value& object, const std::string& name, const Expr& e);
  TemplateResult<Value> item(const Value& object, const Value& key, const Expr& e);
  TemplateResult<Value> loop_attribute(const Value& loop, const std::string& name, const Expr& e);

  void assign(const std::string& name, Value value);
  TemplateResult<void> bind_targets(Scope& scope, const std::vector<std::string>& targets,
                                    const Value& item, std::size_t line);

  const Program& m_program;
  const Json& m_context;
  RenderBudget& m_budget;
  JsonPtr m_context_ptr;
  std::vector<Scope> m_scopes;
  std::string* m_out = nullptr;
};

// Fails when a value cannot be stored in a list, dict or namespace (undefined or not data).
TemplateResult<void> check_storable(const Value& value, std::string_view where, std::size_t line);

}  // namespace tessaly::tmpl::detail

/*
 * Walks the node tree built by the parser and writes output, evaluating expressions against the
 * JSON context. A stack of scopes holds names bound by `set` and `for`; a name is looked up from
 * the innermost scope outwards, then in the context, then among the built-in functions. Undefined
 * values travel as ordinary values and become errors only where need() demands a defined one, so a
 * missing name fails at the line that uses it. Each expression evaluation and loop step spends
 * from the shared RenderBudget, and output, captured text and built containers are each capped at
 * max_output_bytes.
 */
#include "platform/template/render.h"

#include <fmt/format.h>

#include "platform/template/builtins.h"
#include "platform/template/errors.h"
#include "platform/template/text.h"
#include "support/text.h"

namespace tessaly::tmpl::detail {

Renderer::Renderer(const Program& program, const Json& context, RenderBudget& budget)
    : m_program(program),
      m_context(context),
      m_budget(budget),
      // Non-owning: the context outlives the render.
      m_context_ptr(JsonPtr(), &context) {}

// The base scope is pushed before rendering so that assign always has an innermost scope to write
// to.
TemplateResult<std::string> Renderer::run() {
  if (!m_context.is_object()) return invalid_operation("context is not a map", 1);
  std::string out;
  m_out = &out;
  m_scopes.emplace_back();
  TMPL_TRY(render_body(m_program.body));
  return out;
}

// The message is the text the undefined value carries; its own line wins over the line of the use,
// which serves only when the value has none.
TemplateError Renderer::undefined_error(const Value& value, std::size_t line) {
  return make_error(TemplateErrorKind::UndefinedValue, fmt::format("`{}`", value.text),
                    value.line != 0 ? value.line : line);
}

TemplateResult<void> Renderer::need(const Value& value, std::size_t line) {
  if (value.is_undefined()) return undefined_error(value, line);
  return {};
}

// Used wherever a value is copied into JSON (list, dict, namespace slot, call keyword): it must be
// defined and of JSON kind, so functions, namespaces and loop values are refused.
TemplateResult<void> check_storable(const Value& value, std::string_view where, std::size_t line) {
  TMPL_TRY(Renderer::need(value, line));
  if (!value.is_json()) {
    return invalid_operation(fmt::format("cannot store {} in a {}", kind_name(value), where), line);
  }
  return {};
}

// The whole item count is charged before iterating, so an oversized iterable fails before its
// items are built.
TemplateResult<std::vector<Value>> Renderer::items_of(const Value& value) {
  TMPL_TRY(spend(item_count(value)));
  return iterate(value);
}

// The budget is charged per code point before decoding; invalid UTF-8 fails only after that
// charge.
TemplateResult<std::vector<std::string_view>> Renderer::code_points_of(std::string_view text) {
  TMPL_TRY(spend(count_code_points(text)));
  auto points = code_points(text);
  if (!points) return invalid_operation("string is not valid UTF-8");
  return std::move(*points);
}

// Writes through m_out, so text captured by a `set` block is capped on its own buffer too.
TemplateResult<void> Renderer::append(std::string_view text) {
  return append_capped(*m_out, text, limits().max_output_bytes);
}

TemplateResult<void> Renderer::render_body(const Body& body) {
  for (const Node& node : body) TMPL_TRY(render_node(node));
  return {};
}

// Only errors that carry no line yet get the node's line; a more precise line from deeper down is
// kept.
TemplateResult<void> Renderer::render_node(const Node& node) {
  auto result = render_node_inner(node);
  if (!result && result.error().line == 0) result.error().line = node.line;
  return result;
}

TemplateResult<void> Renderer::render_node_inner(const Node& node) {
  switch (node.kind) {
    case NodeKind::Text:
      return append(node.text);
    case NodeKind::Output: {
      TMPL_TRY_ASSIGN(Value value, eval(*node.expr));
      TMPL_TRY(need(value, node.expr->line));
      return append_printed(*m_out, value, limits().max_output_bytes);
    }
    // Conditions are evaluated in order and evaluation stops at the first truthy one; an undefined
    // condition is an error, not false.
    case NodeKind::IfChain:
      for (const auto& [condition, body] : node.branches) {
        TMPL_TRY_ASSIGN(Value value, eval(*condition));
        TMPL_TRY(need(value, condition->line));
        if (truthy(value)) return render_body(body);
      }
      return render_body(node.otherwise);
    case NodeKind::ForLoop:
      return render_for(node);
    case NodeKind::Set:
    case NodeKind::SetAttribute:
    case NodeKind::SetBlock:
      return render_set(node);
  }
  return {};
}

// A single target takes the item as it is, even undefined; several targets need a list of exactly
// that length, so `for a, b in [[1, 2], [3]]` fails on the second item with "a list of 1 items
// into 2 names".
TemplateResult<void> Renderer::bind_targets(Scope& scope, const std::vector<std::string>& targets,
                                            const Value& item, std::size_t line) {
  if (targets.size() == 1) {
    scope.emplace_back(targets[0], item);
    return {};
  }
  TMPL_TRY(need(item, line));
  if (!item.is_json() || !item.j().is_array()) {
    return invalid_operation(
        fmt::format("cannot unpack {} into {} names", kind_name(item), targets.size()), line);
  }
  if (item.j().size() != targets.size()) {
    return invalid_operation(fmt::format("cannot unpack a list of {} items into {} names",
                                         item.j().size(), targets.size()),
                             line);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    scope.emplace_back(targets[i], Value::part(item, item.j()[i]));
  }
  return {};
}

// Filtered items are collected first, so `loop.length` and `loop.last` count only the items that
// pass the filter.
TemplateResult<void> Renderer::render_for(const Node& node) {
  TMPL_TRY_ASSIGN(Value iterable, eval(*node.expr));
  TMPL_TRY(need(iterable, node.expr->line));
  auto all = items_of(iterable);
  if (!all) {
    TemplateError error = std::move(all).error();
    // The line is overwritten, not just filled in, so a failure to iterate always points at the
    // iterable expression.
    error.line = node.expr->line;
    return error;
  }
  std::vector<Value> items;
  if (node.filter) {
    for (Value& candidate : *all) {
      TMPL_TRY(spend());
      // The filter runs in a scope of its own with only the targets bound, so `loop` inside it is
      // whatever an enclosing loop provides.
      m_scopes.emplace_back();
      TMPL_TRY(bind_targets(m_scopes.back(), node.targets, candidate, node.line));
      TMPL_TRY_ASSIGN(Value keep, eval(*node.filter));
      TMPL_TRY(need(keep, node.filter->line));
      m_scopes.pop_back();
      if (truthy(keep)) items.push_back(std::move(candidate));
    }
  } else {
    items = std::move(*all);
  }
  if (items.empty()) {
    // The else part has its own scope but no `loop` of its own: it sees the enclosing one.
    m_scopes.emplace_back();
    TMPL_TRY(render_body(node.otherwise));
    m_scopes.pop_back();
    return {};
  }
  LoopState state;
  // The loop value points at state and items on this frame; both live until the loop ends, and
  // index0 is updated in place before each pass.
  state.items = &items;
  Value loop;
  loop.kind = Value::Kind::Loop;
  loop.loop = &state;
  for (std::size_t i = 0; i < items.size(); ++i) {
    TMPL_TRY(spend());
    state.index0 = i;
    // A new scope per iteration, so names set in the body vanish at the end of that pass and do
    // not leak into the next one or out of the loop.
    m_scopes.emplace_back();
    TMPL_TRY(bind_targets(m_scopes.back(), node.targets, items[i], node.line));
    m_scopes.back().emplace_back("loop", loop);
    TMPL_TRY(render_body(node.body));
    m_scopes.pop_back();
  }
  return {};
}

// Only the innermost scope is searched: an existing name there is replaced, while a name from an
// outer scope is shadowed, not changed.
void Renderer::assign(const std::string& name, Value value) {
  Scope& scope = m_scopes.back();
  for (auto& [key, existing] : scope) {
    if (key == name) {
      existing = std::move(value);
      return;
    }
  }
  scope.emplace_back(name, std::move(value));
}

TemplateResult<void> Renderer::render_set(const Node& node) {
  if (node.kind == NodeKind::SetBlock) {
    std::string captured;
    std::string* outer = m_out;
    m_out = &captured;
    auto rendered = render_body(node.body);
    // m_out is restored before the error is checked, so a failed capture never leaves output
    // pointing at the local buffer.
    m_out = outer;
    TMPL_TRY(rendered);
    assign(node.targets[0], Value::of(std::move(captured)));
    return {};
  }
  TMPL_TRY_ASSIGN(Value value, eval(*node.expr));
  if (node.kind == NodeKind::Set) {
    if (node.targets.size() == 1) {
      // A single name stores the value even if it is undefined; the error comes only when it is
      // later used.
      assign(node.targets[0], std::move(value));
      return {};
    }
    // Unpacking into a temporary scope first means a failed unpack assigns none of the names.
    Scope parts;
    TMPL_TRY(bind_targets(parts, node.targets, value, node.expr->line));
    for (auto& [name, part] : parts) assign(name, std::move(part));
    return {};
  }
  const Expr& target = *node.expr;
  Value ns = lookup(node.targets[0], target);
  // Replaces the undefined made from the value expression's origin with one naming the namespace
  // variable, so the message names what was missing.
  if (ns.is_undefined()) ns = Value::undefined(node.targets[0], node.line);
  TMPL_TRY(need(ns, node.line));
  if (ns.kind != Value::Kind::NameSpace) {
    return invalid_operation(
        fmt::format("cannot set attribute `{}` on {}", node.text, kind_name(ns)), node.line);
  }
  TMPL_TRY(check_storable(value, "namespace", target.line));
  if (nested_deeper_than(value.j(), limits().max_value_depth)) {
    return invalid_operation(
        fmt::format("value nested too deeply (limit {})", limits().max_value_depth), target.line);
  }
  // ns is a copy of the Value, but slots are reached through its ns pointer, so every holder of
  // the namespace sees the new slot.
  ns.ns->slots[node.text] = value.json;
  return {};
}

// Within a scope the latest binding is found first, and scopes are searched innermost first; the
// undefined result carries the expression's origin text for later messages.
Value Renderer::lookup(const std::string& name, const Expr& e) const {
  for (auto scope = m_scopes.rbegin(); scope != m_scopes.rend(); ++scope) {
    for (auto it = scope->rbegin(); it != scope->rend(); ++it) {
      if (it->first == name) return it->second;
    }
  }
  auto found = m_context.find(name);
  if (found != m_context.end()) return Value::view(JsonPtr(m_context_ptr, &*found));
  if (is_function(name)) return Value::function(name);
  return Value::undefined(e.origin, e.line);
}

TemplateResult<Value> Renderer::eval(const Expr& e) {
  // Each evaluation, nested ones included, spends one unit before doing any work.
  auto go = spend();
  auto result = go ? eval_node(e) : TemplateResult<Value>(std::move(go).error());
  if (!result && result.error().line == 0) result.error().line = e.line;
  return result;
}

TemplateResult<Value> Renderer::eval_node(const Expr& e) {
  switch (e.kind) {
    case ExprKind::Literal:
      return Value::view(e.value);
    case ExprKind::List:
    case ExprKind::Dict:
      return eval_container(e);
    case ExprKind::Name:
      return lookup(e.name, e);
    case ExprKind::Attr: {
      TMPL_TRY_ASSIGN(Value object, eval(*e.operands[0]));
      TMPL_TRY(need(object, e.line));
      return attribute(object, e.name, e);
    }
    case ExprKind::Item: {
      TMPL_TRY_ASSIGN(Value object, eval(*e.operands[0]));
      TMPL_TRY(need(object, e.line));
      TMPL_TRY_ASSIGN(Value key, eval(*e.operands[1]));
      TMPL_TRY(need(key, e.line));
      return item(object, key, e);
    }
    case ExprKind::Negate:
    case ExprKind::Plus:
    case ExprKind::LogicalNot:
      return eval_unary(e);
    case ExprKind::LogicalAnd:
    case ExprKind::LogicalOr: {
      TMPL_TRY_ASSIGN(Value left, eval(*e.operands[0]));
      TMPL_TRY(need(left, e.line));
      // For `or` a truthy left side decides; for `and` a falsy one does. So `0 and x` returns 0
      // without evaluating x, and otherwise the right side is returned unchecked, even if
      // undefined.
      bool decided = truthy(left) == (e.kind == ExprKind::LogicalOr);
      if (decided) return left;
      return eval(*e.operands[1]);
    }
    case ExprKind::Binary:
      return eval_binary(e);
    case ExprKind::Compare:
      return eval_compare(e);
    case ExprKind::Condition: {
      // Operand 1 is the condition, 0 the chosen value and 2 the optional else; `a if c` with c
      // false yields the empty string.
      TMPL_TRY_ASSIGN(Value condition, eval(*e.operands[1]));
      TMPL_TRY(need(condition, e.line));
      if (truthy(condition)) return eval(*e.operands[0]);
      if (e.operands.size() > 2) return eval(*e.operands[2]);
      return Value::of("");
    }
    case ExprKind::Filter:
    case ExprKind::Test:
      return eval_builtin(e);
    case ExprKind::Call:
      return eval_call(e);
  }
  return invalid_operation("unknown expression");
}

TemplateResult<Value> Renderer::eval_container(const Expr& e) {
  // One size budget per container literal, charged with each stored element.
  SizeBudget budget(limits().max_output_bytes);
  if (e.kind == ExprKind::List) {
    Json list = Json::array();
    for (const ExprPtr& operand : e.operands) {
      TMPL_TRY_ASSIGN(Value item_value, eval(*operand));
      TMPL_TRY(check_storable(item_value, "list", operand->line));
      TMPL_TRY(budget.charge(item_value.j()));
      list.push_back(item_value.j());
    }
    return Value::of(std::move(list));
  }
  Json dict = Json::object();
  // Operands are flat key, value pairs; a repeated key keeps the later value.
  for (std::size_t i = 0; i + 1 < e.operands.size(); i += 2) {
    TMPL_TRY_ASSIGN(Value key, eval(*e.operands[i]));
    TMPL_TRY(need(key, e.operands[i]->line));
    if (!key.is_json() || !key.j().is_string()) {
      return invalid_operation(fmt::format("dict keys must be strings, got {}", kind_name(key)),
                               e.operands[i]->line);
    }
    TMPL_TRY_ASSIGN(Value value, eval(*e.operands[i + 1]));
    TMPL_TRY(check_storable(value, "dict", e.operands[i + 1]->line));
    TMPL_TRY(budget.charge(value.j()));
    dict[key.j().get<std::string>()] = value.j();
  }
  return Value::of(std::move(dict));
}

TemplateResult<Value> Renderer::eval_unary(const Expr& e) {
  TMPL_TRY_ASSIGN(Value operand, eval(*e.operands[0]));
  TMPL_TRY(need(operand, e.line));
  // `not` works on any defined value; unary `+` and `-` take numbers only, and `+` returns its
  // operand unchanged.
  if (e.kind == ExprKind::LogicalNot) return Value::of(!truthy(operand));
  bool number = operand.is_json() && operand.j().is_number();
  if (!number) {
    return invalid_operation(
        fmt::format("unsupported operand type for unary `{}`: {}",
                    e.kind == ExprKind::Negate ? "-" : "+", kind_name(operand)),
        e.line);
  }
  if (e.kind == ExprKind::Plus) return operand;
  // Integers are negated as 0 minus the value under arithmetic's rules; floats are then replaced
  // with their direct negation.
  TMPL_TRY_ASSIGN(Json negated,
                  arithmetic(BinaryOp::Subtract, Json(0), operand.j(), limits().max_output_bytes));
  if (operand.j().is_number_float()) negated = -operand.j().get<double>();
  return Value::of(std::move(negated));
}

TemplateResult<Value> Renderer::eval_binary(const Expr& e) {
  TMPL_TRY_ASSIGN(Value left, eval(*e.operands[0]));
  TMPL_TRY(need(left, e.line));
  TMPL_TRY_ASSIGN(Value right, eval(*e.operands[1]));
  TMPL_TRY(need(right, e.line));
  std::size_t limit = limits().max_output_bytes;
  // Concatenation prints both sides, so it accepts any defined values, and the joined text is
  // capped at the output limit.
  if (e.op == BinaryOp::Concat) {
    TMPL_TRY_ASSIGN(std::string text, printed(left, limit));
    TMPL_TRY(append_printed(text, right, limit));
    return Value::of(std::move(text));
  }
  if (!left.is_json() || !right.is_json()) {
    return invalid_operation(
        fmt::format("unsupported operand types: {} and {}", kind_name(left), kind_name(right)),
        e.line);
  }
  TMPL_TRY_ASSIGN(Json result, arithmetic(e.op, left.j(), right.j(), limit, &m_budget));
  return Value::of(std::move(result));
}

// Chains work as `a < b < c` meaning `a < b` and `b < c`: each right operand becomes the next left
// one, and evaluation stops at the first comparison that fails.
TemplateResult<Value> Renderer::eval_compare(const Expr& e) {
  TMPL_TRY_ASSIGN(Value left, eval(*e.operands[0]));
  TMPL_TRY(need(left, e.line));
  for (std::size_t i = 0; i < e.compare_ops.size(); ++i) {
    TMPL_TRY_ASSIGN(Value right, eval(*e.operands[i + 1]));
    TMPL_TRY(need(right, e.line));
    bool holds = false;
    CompareOp op = e.compare_ops[i];
    if (op == CompareOp::Eq || op == CompareOp::Ne) {
      holds = values_equal(left, right) == (op == CompareOp::Eq);
    } else if (op == CompareOp::In || op == CompareOp::NotIn) {
      // For `in` the container is the right operand and the sought value the left.
      TMPL_TRY_ASSIGN(bool found, contains(right, left));
      holds = found == (op == CompareOp::In);
    } else {
      if (!left.is_json() || !right.is_json()) {
        return invalid_operation(
            fmt::format("cannot compare {} with {}", kind_name(left), kind_name(right)), e.line);
      }
      // With an unordered result every one of the four comparisons below is false, as
      // std::partial_ordering compares false with 0.
      TMPL_TRY_ASSIGN(std::partial_ordering order, json_compare(left.j(), right.j()));
      switch (op) {
        case CompareOp::Lt:
          holds = order < 0;
          break;
        case CompareOp::Le:
          holds = order <= 0;
          break;
        case CompareOp::Gt:
          holds = order > 0;
          break;
        default:
          holds = order >= 0;
          break;
      }
    }
    if (!holds) return Value::of(false);
    left = std::move(right);
  }
  return Value::of(true);
}

TemplateResult<Value> Renderer::eval_builtin(const Expr& e) {
  const Builtin& builtin = *e.builtin;
  TMPL_TRY_ASSIGN(Value subject, eval(*e.operands[0]));
  // The builtin was resolved during parsing; only those marked accepts_undefined see an undefined
  // subject, and arguments are passed on unchecked.
  if (!builtin.accepts_undefined) TMPL_TRY(need(subject, e.line));
  Arguments args;
  args.reserve(e.operands.size() - 1);
  for (std::size_t i = 1; i < e.operands.size(); ++i) {
    // A null operand is an omitted argument and becomes a default-constructed Value, keeping later
    // arguments in place.
    if (!e.operands[i]) {
      args.emplace_back();
      continue;
    }
    TMPL_TRY_ASSIGN(Value arg, eval(*e.operands[i]));
    args.emplace_back(std::move(arg));
  }
  auto result = builtin.fn(*this, e, subject, args);
  if (!result) {
    if (result.error().line == 0) result.error().line = e.line;
    return result;
  }
  if (e.kind == ExprKind::Test && e.negated) return Value::of(!truthy(*result));
  return result;
}

TemplateResult<Value> Renderer::eval_call(const Expr& e) {
  TMPL_TRY_ASSIGN(Value callee, eval(*e.operands[0]));
  TMPL_TRY(need(callee, e.line));
  // Function values come only from lookup of names that is_function accepts.
  if (callee.kind != Value::Kind::Function) {
    return invalid_operation(fmt::format("{} is not callable", kind_name(callee)), e.line);
  }
  std::vector<Value> positional;
  for (std::size_t i = 1; i < e.operands.size(); ++i) {
    TMPL_TRY_ASSIGN(Value arg, eval(*e.operands[i]));
    TMPL_TRY(need(arg, e.operands[i]->line));
    positional.push_back(std::move(arg));
  }
  std::vector<std::pair<std::string, Value>> keywords;
  for (const auto& [name, expr] : e.keywords) {
    TMPL_TRY_ASSIGN(Value arg, eval(*expr));
    // Keyword values are stored into a dict or namespace, so they must be storable; the message
    // names the dict case for `dict` and the namespace case otherwise.
    TMPL_TRY(check_storable(arg, callee.text == "dict" ? "dict" : "namespace", expr->line));
    keywords.emplace_back(name, std::move(arg));
  }
  return call_function(*this, callee.text, positional, keywords);
}

TemplateResult<Value> Renderer::attribute(const Value& object, const std::string& name,
                                          const Expr& e) {
  switch (object.kind) {
    case Value::Kind::JsonValue:
      if (object.j().is_object()) {
        auto found = object.j().find(name);
        if (found != object.j().end()) return Value::part(object, *found);
      }
      break;
    case Value::Kind::NameSpace: {
      auto found = object.ns->slots.find(name);
      if (found != object.ns->slots.end()) return Value::view(found->second);
      break;
    }
    case Value::Kind::Loop:
      return loop_attribute(object, name, e);
    default:
      break;
  }
  // A missing member or any other kind of object yields undefined, not an error; need() decides
  // later whether that matters.
  return Value::undefined(e.origin, e.line);
}

TemplateResult<Value> Renderer::item(const Value& object, const Value& key, const Expr& e) {
  // A string key on anything but a string is attribute access, so `x["a"]` behaves like `x.a`.
  if (key.is_json() && key.j().is_string() && !(object.is_json() && object.j().is_string())) {
    return attribute(object, key.j().get<std::string>(), e);
  }
  std::optional<std::int64_t> index = key.is_json() ? as_int64(key.j()) : std::nullopt;
  if (!index || !object.is_json()) return Value::undefined(e.origin, e.line);
  const Json& j = object.j();
  if (j.is_array()) {
    auto size = static_cast<std::int64_t>(j.size());
    // Negative indexes count from the end: with 3 items, -1 gives 2 and -4 gives -1, which is out
    // of range and so undefined.
    std::int64_t at = *index < 0 ? *index + size : *index;
    if (at < 0 || at >= size) return Value::undefined(e.origin, e.line);
    return Value::part(object, j[static_cast<std::size_t>(at)]);
  }
  if (j.is_string()) {
    // Strings are indexed by code point, so the index counts characters, not bytes.
    auto points = code_points(j.get_ref<const std::string&>());
    if (!points) return invalid_operation("string is not valid UTF-8", e.line);
    auto size = static_cast<std::int64_t>(points->size());
    std::int64_t at = *index < 0 ? *index + size : *index;
    if (at < 0 || at >= size) return Value::undefined(e.origin, e.line);
    return Value::of(std::string((*points)[static_cast<std::size_t>(at)]));
  }
  return Value::undefined(e.origin, e.line);
}

TemplateResult<Value> Renderer::loop_attribute(const Value& loop, const std::string& name,
                                               const Expr& e) {
  const LoopState& s = *loop.loop;
  std::size_t length = s.items->size();
  auto number = [](std::size_t n) { return Value::of(Json(static_cast<std::int64_t>(n))); };
  // With 3 items on the first pass: index 1, revindex 3, revindex0 2, first true, last false;
  // previtem is undefined on the first pass and nextitem on the last.
  if (name == "index") return number(s.index0 + 1);
  if (name == "index0") return number(s.index0);
  if (name == "revindex") return number(length - s.index0);
  if (name == "revindex0") return number(length - s.index0 - 1);
  if (name == "first") return Value::of(s.index0 == 0);
  if (name == "last") return Value::of(s.index0 + 1 == length);
  if (name == "length") return number(length);
  if (name == "previtem" && s.index0 > 0) return (*s.items)[s.index0 - 1];
  if (name == "nextitem" && s.index0 + 1 < length) return (*s.items)[s.index0 + 1];
  return Value::undefined(e.origin, e.line);
}

}  // namespace tessaly::tmpl::detail

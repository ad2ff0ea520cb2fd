/*
 * Evaluates a compiled syntax tree recursively against a Context. evaluate_tree builds a fresh
 * Evaluator per call, which holds the context, a stack of comprehension variables searched before
 * the context, and an iteration count shared by every comprehension in that evaluation. Each node
 * kind has its own method, and errors travel back as tl::unexpected and usually end evaluation.
 * Logical operators and the all and exists macros are the exception, letting a deciding value win
 * over an error. Lists, maps and comprehension results are weighed against k_max_elements as they
 * are built.
 */
#include "platform/cel/eval.h"

#include <array>

#include "platform/cel/functions.h"
#include "platform/cel/limits.h"

namespace tessaly::cel {
namespace {

struct TypeDenotation {
  std::string_view name;
  TypeName type;
};
// These names are tried only after lookup fails, so a bound variable or comprehension variable
// called "int" hides the type value.
constexpr std::array<TypeDenotation, 10> k_type_denotations = {{
    {"int", TypeName::Int},
    {"uint", TypeName::Uint},
    {"double", TypeName::Double},
    {"bool", TypeName::Bool},
    {"string", TypeName::String},
    {"bytes", TypeName::Bytes},
    {"list", TypeName::List},
    {"map", TypeName::Map},
    {"null_type", TypeName::NullType},
    {"type", TypeName::Type},
}};

tl::unexpected<EvalError> limit(std::string message) {
  return eval_fail(ErrorKind::LimitExceeded, std::move(message));
}

tl::unexpected<EvalError> too_many_elements() {
  return limit(fmt::format("collection exceeds {} elements", k_max_elements));
}

tl::unexpected<EvalError> no_field_selection(const Value& v) {
  return eval_fail(ErrorKind::NoMatchingOverload,
                   fmt::format("type '{}' does not support field selection", kind_name(v.kind())));
}

tl::unexpected<EvalError> not_bool(std::string_view what, const Value& v) {
  return eval_fail(
      ErrorKind::NoMatchingOverload,
      fmt::format("no matching overload for '{}' applied to ({})", what, kind_name(v.kind())));
}

class Evaluator {
 public:
  explicit Evaluator(const Context& ctx) : m_ctx(ctx) {}

  EvalResult eval(const Node& n) {
    switch (n.kind) {
      case NodeKind::Literal:
        return n.literal;
      case NodeKind::Ident:
        return ident(n);
      case NodeKind::Select:
        return select(n);
      case NodeKind::Index:
        return index(n);
      case NodeKind::Call:
        return call(n);
      case NodeKind::List:
        return list(n);
      case NodeKind::Map:
        return map(n);
      case NodeKind::Ternary:
        return ternary(n);
      case NodeKind::And:
        return logic(n, false);
      case NodeKind::Or:
        return logic(n, true);
      case NodeKind::Has:
        return has(n);
      case NodeKind::Comprehension:
        return comprehension(n);
    }
    return eval_fail(ErrorKind::InvalidArgument, "invalid expression");
  }

 private:
  const Value* lookup(std::string_view name, bool root_scope) const {
    if (!root_scope) {
      // Searched from the most recent scope, so in nested comprehensions using the same variable
      // name the inner binding wins; root_scope skips them all and goes straight to the context.
      for (auto it = m_scopes.rbegin(); it != m_scopes.rend(); ++it) {
        if (it->first == name) return &it->second;
      }
    }
    return m_ctx.find(name);
  }

  EvalResult ident(const Node& n) {
    if (const Value* v = lookup(n.name, n.root_scope)) return *v;
    for (const TypeDenotation& t : k_type_denotations) {
      if (t.name == n.name) return Value::type(t.type);
    }
    return tl::unexpected<EvalError>(EvalError{ErrorKind::UndeclaredReference,
                                               fmt::format("undeclared reference to '{}'", n.name),
                                               n.name});
  }

  EvalResult select(const Node& n) {
    // The two qualified type names resolve to type values only while nothing named "google" is
    // bound, in a scope or in the context; otherwise the chain is evaluated as field selections.
    if (!n.qualified.empty() && lookup("google", false) == nullptr) {
      if (n.qualified == "google.protobuf.Timestamp") return Value::type(TypeName::Timestamp);
      if (n.qualified == "google.protobuf.Duration") return Value::type(TypeName::Duration);
    }
    auto operand = eval(*n.args[0]);
    if (!operand) return operand;
    if (!operand->is(Kind::Map)) return no_field_selection(*operand);
    const Value* v = operand->as_map().find_field(n.name);
    if (v == nullptr) {
      // The key named here is the field written in the expression, never bound data.
      return eval_fail(ErrorKind::NoSuchKey, fmt::format("no such key: '{}'", n.name));
    }
    return *v;
  }

  EvalResult index(const Node& n) {
    auto operand = eval(*n.args[0]);
    if (!operand) return operand;
    auto key = eval(*n.args[1]);
    if (!key) return key;
    if (operand->is(Kind::List)) return list_index(*operand, *key);
    if (operand->is(Kind::Map)) {
      const Value* v = operand->as_map().find(*key);
      if (v != nullptr) return *v;
      // Only a key written in the expression may be named; a computed key may be data.
      if (n.literal_key && key->is(Kind::String)) {
        return eval_fail(ErrorKind::NoSuchKey, fmt::format("no such key: '{}'", key->as_text()));
      }
      return eval_fail(ErrorKind::NoSuchKey, "no such key");
    }
    std::array<Value, 2> args = {*operand, *key};
    return no_overload("_[_]", args);
  }

  static EvalResult list_index(const Value& list, const Value& key) {
    const auto& items = list.as_list().items;
    std::uint64_t i = 0;
    switch (key.kind()) {
      case Kind::Int:
        if (key.as_int() < 0) return out_of_range();
        i = static_cast<std::uint64_t>(key.as_int());
        break;
      case Kind::Uint:
        i = key.as_uint();
        break;
      // A double index must be a whole number below the list size: on a 3-item list 1.0 gives item
      // 1, while 1.5, -1.0, 3.0 and NaN are out of range. The range is checked before the cast so
      // the cast stays defined for huge values.
      case Kind::Double: {
        double d = key.as_double();
        if (!(d >= 0 && d < static_cast<double>(items.size())) ||
            d != static_cast<double>(static_cast<std::uint64_t>(d))) {
          return out_of_range();
        }
        i = static_cast<std::uint64_t>(d);
        break;
      }
      default: {
        std::array<Value, 2> args = {list, key};
        return no_overload("_[_]", args);
      }
    }
    // This bound matters for int and uint keys; the double case has already checked it.
    if (i >= items.size()) return out_of_range();
    return items[i];
  }

  static tl::unexpected<EvalError> out_of_range() {
    return eval_fail(ErrorKind::InvalidArgument, "index out of range");
  }

  EvalResult call(const Node& n) {
    std::vector<Value> args;
    args.reserve(n.args.size());
    // Every argument is evaluated, left to right, before the function is checked, so an argument
    // error is returned even for an unknown function.
    for (const NodePtr& a : n.args) {
      auto v = eval(*a);
      if (!v) return v;
      args.push_back(std::move(*v));
    }
    if (n.function == nullptr) {
      return eval_fail(ErrorKind::NoMatchingOverload, fmt::format("unknown function '{}'", n.name));
    }
    auto style = static_cast<int>(n.function->style);
    // The function's style is a bit mask; the call is accepted only when the mask contains the bit
    // for how the call was written, receiver or global.
    if ((style & static_cast<int>(n.receiver ? CallStyle::Receiver : CallStyle::Global)) == 0) {
      return no_overload(n.name, args);
    }
    return n.function->impl(n.name, args);
  }

  EvalResult list(const Node& n) {
    std::vector<Value> items;
    items.reserve(n.args.size());
    // The list counts 1 and each item adds its own weight; the check after every item makes an
    // oversize list fail before its remaining items are evaluated.
    std::size_t weight = 1;
    for (const NodePtr& a : n.args) {
      auto v = eval(*a);
      if (!v) return v;
      weight += v->weight();
      if (weight > k_max_elements) return too_many_elements();
      items.push_back(std::move(*v));
    }
    return Value::list(std::make_shared<const ListData>(std::move(items)));
  }

  EvalResult map(const Node& n) {
    std::vector<std::pair<Value, Value>> entries;
    entries.reserve(n.args.size() / 2);
    std::size_t weight = 1;
    for (std::size_t i = 0; i + 1 < n.args.size(); i += 2) {
      auto k = eval(*n.args[i]);
      if (!k) return k;
      if (!is_key_kind(k->kind())) {
        return eval_fail(
            ErrorKind::InvalidArgument,
            fmt::format("unsupported key type '{}' in map literal", kind_name(k->kind())));
      }
      // Each key is compared with every earlier key before its value is evaluated, so a repeated
      // key fails without evaluating that value.
      for (const auto& e : entries) {
        if (equal(e.first, *k)) {
          return eval_fail(ErrorKind::InvalidArgument, "repeated key in map literal");
        }
      }
      auto v = eval(*n.args[i + 1]);
      if (!v) return v;
      // Each entry adds one plus its value's weight; the key's weight is not added.
      weight += 1 + v->weight();
      if (weight > k_max_elements) return too_many_elements();
      entries.emplace_back(std::move(*k), std::move(*v));
    }
    return Value::map(std::make_shared<const MapData>(std::move(entries)));
  }

  EvalResult ternary(const Node& n) {
    auto cond = eval(*n.args[0]);
    if (!cond) return cond;
    if (!cond->is(Kind::Bool)) return not_bool("_?_:_", *cond);
    // Only the chosen branch is evaluated, so an error in the other branch never surfaces.
    return eval(*n.args[cond->as_bool() ? 1 : 2]);
  }

  // Commutative absorption: a deciding side wins over an error on the other side.
  EvalResult logic(const Node& n, bool decisive) {
    std::string_view op = decisive ? "_||_" : "_&&_";
    // For "&&", false decides: false && error and error && false both give false, true && error
    // gives the error, and a non-bool left side with false on the right gives false. "||" works
    // the same way with true deciding. The right side is skipped only when the left one decides.
    auto lhs = eval(*n.args[0]);
    if (lhs && lhs->is(Kind::Bool) && lhs->as_bool() == decisive) return lhs;
    auto rhs = eval(*n.args[1]);
    if (rhs && rhs->is(Kind::Bool) && rhs->as_bool() == decisive) return rhs;
    if (!lhs) return lhs;
    if (!lhs->is(Kind::Bool)) return not_bool(op, *lhs);
    if (!rhs) return rhs;
    if (!rhs->is(Kind::Bool)) return not_bool(op, *rhs);
    // Reached only when both sides are bools and neither decides.
    return Value::boolean(!decisive);
  }

  EvalResult has(const Node& n) {
    auto operand = eval(*n.args[0]);
    if (!operand) return operand;
    if (!operand->is(Kind::Map)) return no_field_selection(*operand);
    // Same operand rules as select, but a missing field gives false instead of an error.
    return Value::boolean(operand->as_map().find_field(n.name) != nullptr);
  }

  EvalResult comprehension(const Node& n) {
    auto range = eval(*n.args[0]);
    if (!range) return range;
    std::vector<Value> keys;
    const std::vector<Value>* elements = nullptr;
    if (range->is(Kind::List)) {
      elements = &range->as_list().items;
    } else if (range->is(Kind::Map)) {
      // A map is iterated over copies of its keys in entry order.
      keys.reserve(range->as_map().entries.size());
      for (const auto& e : range->as_map().entries) keys.push_back(e.first);
      elements = &keys;
    } else {
      std::array<Value, 1> args = {*range};
      return no_overload(macro_name(n.macro), args);
    }
    // The variable is pushed with a placeholder and popped whatever iterate returns, so errors and
    // early results leave the scope stack as it was.
    m_scopes.emplace_back(n.name, Value());
    // An index is kept instead of a reference because nested comprehensions push onto m_scopes and
    // may reallocate it.
    const std::size_t slot = m_scopes.size() - 1;
    auto result = iterate(n, *elements, slot);
    m_scopes.pop_back();
    return result;
  }

  static std::string_view macro_name(MacroKind k) {
    switch (k) {
      case MacroKind::All:
        return "all";
      case MacroKind::Exists:
        return "exists";
      case MacroKind::ExistsOne:
        return "exists_one";
      case MacroKind::Map:
      case MacroKind::MapFilter:
        return "map";
      case MacroKind::Filter:
        return "filter";
    }
    return "macro";
  }

  EvalResult step(const Node& body, std::string_view macro) {
    auto r = eval(body);
    // A non-bool predicate result is reported under the macro's name.
    if (r && !r->is(Kind::Bool)) return not_bool(macro, *r);
    return r;
  }

  EvalResult iterate(const Node& n, const std::vector<Value>& elements, std::size_t slot) {
    const std::string_view name = macro_name(n.macro);
    std::optional<EvalError> error;
    std::vector<Value> out;
    std::size_t weight = 1;
    std::int64_t matches = 0;
    for (const Value& element : elements) {
      // The count is shared by every comprehension in one evaluation, nested ones included: an
      // outer loop over 1000 items with an inner loop over 1000 uses 1000 + 1000000 iterations.
      if (++m_iterations > k_max_iterations) {
        return limit(fmt::format("more than {} comprehension iterations", k_max_iterations));
      }
      m_scopes[slot].second = element;
      switch (n.macro) {
        case MacroKind::All:
        case MacroKind::Exists: {
          const bool decisive = n.macro == MacroKind::Exists;
          auto r = step(*n.args[1], name);
          // The first error is kept and iteration continues, so a later deciding result still
          // wins: all over items giving an error and then false returns false, while an error and
          // then true returns the error.
          if (!r) {
            if (!error) error = std::move(r.error());
          } else if (r->as_bool() == decisive) {
            return Value::boolean(decisive);
          }
          break;
        }
        case MacroKind::ExistsOne: {
          auto r = step(*n.args[1], name);
          // exists_one absorbs nothing: any error ends it at once.
          if (!r) return r;
          if (r->as_bool()) ++matches;
          break;
        }
        case MacroKind::Filter:
        case MacroKind::MapFilter: {
          // For filter the predicate is args[1]; for the map form with a filter it is args[2], and
          // a kept element then falls through to evaluate the transform in args[1].
          const Node& predicate = *n.args[n.macro == MacroKind::Filter ? 1 : 2];
          auto keep = step(predicate, name);
          if (!keep) return keep;
          if (!keep->as_bool()) break;
          if (n.macro == MacroKind::Filter) {
            // Filter keeps the element itself, not a computed value.
            weight += element.weight();
            out.push_back(element);
            break;
          }
          [[fallthrough]];
        }
        case MacroKind::Map: {
          auto r = eval(*n.args[1]);
          if (!r) return r;
          weight += r->weight();
          if (weight > k_max_elements) return too_many_elements();
          out.push_back(std::move(*r));
          break;
        }
      }
    }
    switch (n.macro) {
      case MacroKind::All:
      case MacroKind::Exists:
        if (error) return tl::unexpected<EvalError>(std::move(*error));
        return Value::boolean(n.macro == MacroKind::All);
      case MacroKind::ExistsOne:
        // True only for exactly one match; zero or two matches give false.
        return Value::boolean(matches == 1);
      default:
        return Value::list(std::make_shared<const ListData>(std::move(out)));
    }
  }

  const Context& m_ctx;
  std::vector<std::pair<std::string_view, Value>> m_scopes;
  std::size_t m_iterations = 0;
};

}  // namespace

// A new Evaluator per call starts with no scopes and a zero iteration count, so the limits apply
// to each evaluation separately.
EvalResult evaluate_tree(const Node& root, const Context& ctx) { return Evaluator(ctx).eval(root); }

}  // namespace tessaly::cel

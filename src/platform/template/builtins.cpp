/*
 * Implements the built-in tests used after `is`, name lookup for filters and tests, and the three
 * callable functions range, dict and namespace. Each test is a plain function over the renderer,
 * the test expression, the subject and the arguments the parser already bound to parameter slots.
 * They sit in a fixed table of Builtin records that find_test searches by name, while filters come
 * from filter_table. call_function dispatches by name, checks argument shapes itself and charges
 * the renderer's budgets before building lists or objects.
 */
#include "platform/template/builtins.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/template/errors.h"
#include "platform/template/filters.h"
#include "platform/template/render.h"
#include "platform/template/text.h"

namespace tessaly::tmpl::detail {
namespace {

// ---- tests ----

bool is_json(const Value& v, bool (Json::*predicate)() const) {
  // The predicate is a pointer to a Json member such as is_null, so one helper serves every type
  // test; values that are not JSON fail each of them instead of raising an error.
  return v.is_json() && (v.j().*predicate)();
}

// In k_tests only `defined` and `undefined` are marked accepts_undefined, so these two are the
// tests that expect an undefined subject.
TemplateResult<Value> test_defined(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(!v.is_undefined());
}
TemplateResult<Value> test_undefined(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(v.is_undefined());
}
TemplateResult<Value> test_none(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_null));
}
TemplateResult<Value> test_boolean(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_boolean));
}
TemplateResult<Value> test_true(Renderer&, const Expr&, const Value& v, const Arguments&) {
  // Non-booleans fail rather than being judged by truthiness: `1 is true` is false, and get<bool>
  // is reached only after the type check.
  return Value::of(is_json(v, &Json::is_boolean) && v.j().get<bool>());
}
TemplateResult<Value> test_false(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_boolean) && !v.j().get<bool>());
}
TemplateResult<Value> test_number(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_number));
}
TemplateResult<Value> test_integer(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_number_integer));
}
TemplateResult<Value> test_float(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_number_float));
}
TemplateResult<Value> test_string(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_string));
}
TemplateResult<Value> test_mapping(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return Value::of(is_json(v, &Json::is_object));
}
// Jinja calls anything with a length and items a sequence, maps included: for data values
// `sequence` and `iterable` agree.
TemplateResult<Value> test_iterable(Renderer&, const Expr&, const Value& v, const Arguments&) {
  // Strings and objects count as well as arrays, so `'ab' is iterable` and `{} is sequence` are
  // both true.
  return Value::of(is_json(v, &Json::is_array) || is_json(v, &Json::is_string) ||
                   is_json(v, &Json::is_object));
}

// Dereferences the slot unchecked; every test that calls this has one required parameter, which
// bind guarantees at parse time. Renderer::need then checks the value, reporting at the test
// expression's line.
TemplateResult<Value> argument(const Arguments& args, std::size_t i, const Expr& e) {
  const Value& arg = *args[i];
  TMPL_TRY(Renderer::need(arg, e.line));
  return arg;
}

// One template serves every comparison test, and if constexpr keeps only the chosen operator's
// result. Eq, Ne and In accept any kinds, In looking for the subject inside the argument (`2 is in
// [1, 2]` calls contains([1, 2], 2)). The orderings need two JSON values and use json_compare,
// whose unordered result makes all four ordering tests false.
template <CompareOp op>
TemplateResult<Value> test_compare(Renderer&, const Expr& e, const Value& v,
                                   const Arguments& args) {
  TMPL_TRY_ASSIGN(Value other, argument(args, 0, e));
  if constexpr (op == CompareOp::Eq) return Value::of(values_equal(v, other));
  if constexpr (op == CompareOp::Ne) return Value::of(!values_equal(v, other));
  if constexpr (op == CompareOp::In) {
    TMPL_TRY_ASSIGN(bool found, contains(other, v));
    return Value::of(found);
  }
  if (!v.is_json() || !other.is_json()) {
    return invalid_operation(
        fmt::format("cannot compare {} with {}", kind_name(v), kind_name(other)));
  }
  TMPL_TRY_ASSIGN(std::partial_ordering order, json_compare(v.j(), other.j()));
  if constexpr (op == CompareOp::Lt) return Value::of(order < 0);
  if constexpr (op == CompareOp::Le) return Value::of(order <= 0);
  if constexpr (op == CompareOp::Gt) return Value::of(order > 0);
  return Value::of(order >= 0);
}

// Reuses the `%` arithmetic, so odd, even and divisibleby share its type rules and errors; the
// remainder is compared with wanted, as in 7 % 2 = 1 making `7 is odd` true.
TemplateResult<Value> remainder_is(const Value& v, const Json& divisor, std::int64_t wanted) {
  if (!v.is_json()) {
    return invalid_operation(fmt::format("expected a number, got {}", kind_name(v)));
  }
  TMPL_TRY_ASSIGN(Json rest, arithmetic(BinaryOp::Modulo, v.j(), divisor, 0));
  return Value::of(json_equal(rest, Json(wanted)));
}
TemplateResult<Value> test_odd(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return remainder_is(v, Json(2), 1);
}
TemplateResult<Value> test_even(Renderer&, const Expr&, const Value& v, const Arguments&) {
  return remainder_is(v, Json(2), 0);
}
TemplateResult<Value> test_divisibleby(Renderer&, const Expr& e, const Value& v,
                                       const Arguments& args) {
  TMPL_TRY_ASSIGN(Value divisor, argument(args, 0, e));
  if (!divisor.is_json()) {
    return invalid_operation(fmt::format("expected a number, got {}", kind_name(divisor)));
  }
  return remainder_is(v, divisor.j(), 0);
}

// Python's str.islower / isupper, ASCII letters only.
TemplateResult<Value> test_case(Renderer& r, const Value& v, bool lower) {
  TMPL_TRY_ASSIGN(std::string text, printed(v, r.limits().max_output_bytes));
  bool cased = false;
  for (char c : text) {
    bool is_lower = c >= 'a' && c <= 'z';
    bool is_upper = c >= 'A' && c <= 'Z';
    if ((lower && is_upper) || (!lower && is_lower)) return Value::of(false);
    cased = cased || is_lower || is_upper;
  }
  return Value::of(cased);
}
TemplateResult<Value> test_lower(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  return test_case(r, v, true);
}
TemplateResult<Value> test_upper(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  return test_case(r, v, false);
}

// Fields are name, parameter names, required count, function and accepts_undefined; parameter
// names are what keywords bind to, as in `is divisibleby(num=3)`. Aliases share one function:
// sequence and iterable, eq and equalto.
const std::array k_tests{
    Builtin{"defined", {}, 0, test_defined, true},
    Builtin{"undefined", {}, 0, test_undefined, true},
    Builtin{"none", {}, 0, test_none},
    Builtin{"boolean", {}, 0, test_boolean},
    Builtin{"true", {}, 0, test_true},
    Builtin{"false", {}, 0, test_false},
    Builtin{"number", {}, 0, test_number},
    Builtin{"integer", {}, 0, test_integer},
    Builtin{"float", {}, 0, test_float},
    Builtin{"string", {}, 0, test_string},
    Builtin{"mapping", {}, 0, test_mapping},
    Builtin{"sequence", {}, 0, test_iterable},
    Builtin{"iterable", {}, 0, test_iterable},
    Builtin{"eq", {"other"}, 1, test_compare<CompareOp::Eq>},
    Builtin{"equalto", {"other"}, 1, test_compare<CompareOp::Eq>},
    Builtin{"ne", {"other"}, 1, test_compare<CompareOp::Ne>},
    Builtin{"lt", {"other"}, 1, test_compare<CompareOp::Lt>},
    Builtin{"le", {"other"}, 1, test_compare<CompareOp::Le>},
    Builtin{"gt", {"other"}, 1, test_compare<CompareOp::Gt>},
    Builtin{"ge", {"other"}, 1, test_compare<CompareOp::Ge>},
    Builtin{"in", {"seq"}, 1, test_compare<CompareOp::In>},
    Builtin{"odd", {}, 0, test_odd},
    Builtin{"even", {}, 0, test_even},
    Builtin{"divisibleby", {"num"}, 1, test_divisibleby},
    Builtin{"lower", {}, 0, test_lower},
    Builtin{"upper", {}, 0, test_upper},
};

// Linear scan where the first entry with the name wins; nullptr for an unknown name, which the
// parser reports as UnknownFilter or UnknownTest.
const Builtin* find_in(std::span<const Builtin> table, std::string_view name) {
  for (const Builtin& builtin : table) {
    if (builtin.name == name) return &builtin;
  }
  return nullptr;
}

// ---- functions ----

TemplateResult<Value> call_range(Renderer& renderer, std::vector<Value>& positional) {
  const std::size_t max_range = renderer.limits().max_range;
  std::array<std::int64_t, 3> bounds{0, 0, 1};
  for (std::size_t i = 0; i < positional.size(); ++i) {
    auto n = as_int64(positional[i].j());
    if (!n) {
      return invalid_arguments(
          fmt::format("`range` expects integers, got {}", kind_name(positional[i])));
    }
    bounds[positional.size() == 1 ? 1 : i] = *n;
  }
  auto [start, stop, step] = bounds;
  if (step == 0) return invalid_operation("range step must not be zero");
  // The item count, computed in unsigned arithmetic so that no bound can overflow.
  std::uint64_t count = 0;
  if (step > 0 && start < stop) {
    std::uint64_t span = static_cast<std::uint64_t>(stop) - static_cast<std::uint64_t>(start);
    // Example: range(0, 10, 3) gives span 10 and (10 - 1) / 3 + 1 = 4 items, 0 3 6 9. A range
    // running the wrong way, such as start >= stop with a positive step, leaves count 0 and an
    // empty list.
    count = (span - 1) / static_cast<std::uint64_t>(step) + 1;
  } else if (step < 0 && start > stop) {
    std::uint64_t span = static_cast<std::uint64_t>(start) - static_cast<std::uint64_t>(stop);
    // The magnitude is formed as -(step + 1) + 1 so the minimum int64 step is never negated
    // directly. Example: range(5, 0, -2) has span 5, magnitude 2 and (5 - 1) / 2 + 1 = 3 items, 5
    // 3 1.
    std::uint64_t magnitude = static_cast<std::uint64_t>(-(step + 1)) + 1;
    count = (span - 1) / magnitude + 1;
  }
  // The limit is checked before spend charges the items to the render budget, so an oversized
  // range fails without building anything.
  if (count > max_range) {
    return invalid_operation(fmt::format("range too large (limit {} items)", max_range));
  }
  TMPL_TRY(renderer.spend(count));
  Json list = Json::array();
  std::int64_t value = start;
  for (std::uint64_t i = 0; i < count; ++i) {
    list.push_back(value);
    // Stepping only while another item follows keeps value from moving past the last item, so it
    // never leaves the int64 range near the bounds.
    if (i + 1 < count) value += step;
  }
  return Value::of(std::move(list));
}

}  // namespace

const Builtin* find_filter(std::string_view name) { return find_in(filter_table(), name); }
const Builtin* find_test(std::string_view name) { return find_in(k_tests, name); }

bool is_function(std::string_view name) {
  return name == "range" || name == "dict" || name == "namespace";
}

// Examples: required 1 with one parameter gives `1 argument`, required 2 with three gives `2 or 3
// arguments`, required 0 with two gives `0 to 2 arguments`.
std::string arity_message(const Builtin& builtin, std::size_t given) {
  std::size_t low = builtin.required;
  std::size_t high = builtin.params.size();
  std::string takes;
  if (low == high) {
    takes = fmt::format("{} argument{}", low, low == 1 ? "" : "s");
  } else if (high == low + 1) {
    takes = fmt::format("{} or {} arguments", low, high);
  } else {
    takes = fmt::format("{} to {} arguments", low, high);
  }
  return fmt::format("`{}` takes {}, got {}", builtin.name, takes, given);
}

// range takes only positional arguments, dict and namespace only keywords; any name other than
// range and dict falls through to building a namespace.
TemplateResult<Value> call_function(Renderer& renderer, const std::string& name,
                                    std::vector<Value>& positional,
                                    std::vector<std::pair<std::string, Value>>& keywords) {
  if (name == "range") {
    if (!keywords.empty()) return invalid_arguments("`range` takes no keyword arguments");
    if (positional.empty() || positional.size() > 3) {
      return invalid_arguments(
          fmt::format("`range` takes 1 to 3 arguments, got {}", positional.size()));
    }
    return call_range(renderer, positional);
  }
  if (!positional.empty()) {
    return invalid_arguments(fmt::format("`{}` takes keyword arguments only", name));
  }
  if (name == "dict") {
    // Each value is charged to a budget of max_output_bytes before insertion, and a repeated key
    // keeps the later value.
    SizeBudget budget(renderer.limits().max_output_bytes);
    Json dict = Json::object();
    for (auto& [key, value] : keywords) {
      TMPL_TRY(budget.charge(value.j()));
      dict[key] = value.j();
    }
    return Value::of(std::move(dict));
  }
  // A fresh Namespace per call, its slots filled from the keyword values' JSON.
  Value ns;
  ns.kind = Value::Kind::NameSpace;
  ns.ns = std::make_shared<Namespace>();
  for (auto& [key, value] : keywords) ns.ns->slots[key] = value.json;
  return ns;
}

}  // namespace tessaly::tmpl::detail

// Standard functions and operators. Error texts name functions and kinds only, never values.
#include "platform/cel/functions.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "platform/cel/conversions.h"
#include "platform/cel/limits.h"
#include "platform/cel/strings.h"
#include "platform/cel/time.h"
#include "support/text.h"

namespace tessaly::cel {
namespace {

// This is the one int64 value whose negation does not fit: -(-9223372036854775808) would be
// 9223372036854775808, one past the maximum. negate and the int forms of divide and modulo check
// for it.
constexpr auto k_int_min = std::numeric_limits<std::int64_t>::min();

// The message names only the operator passed in, such as "integer overflow in '_+_'".
tl::unexpected<EvalError> overflow(std::string_view op) {
  return eval_fail(ErrorKind::Overflow, fmt::format("integer overflow in '{}'", op));
}

// Precondition: a holds at least two values. Every caller checks the count first.
bool both(std::span<const Value> a, Kind k) { return a[0].is(k) && a[1].is(k); }

// Joins two strings or two bytes values. The summed size is checked against k_max_text_size before
// the copy, so an oversized result is never built. The result kind follows the first operand,
// which the caller has already matched to the second.
EvalResult limited_text(std::string_view op, std::span<const Value> a) {
  const std::string& x = a[0].as_text();
  const std::string& y = a[1].as_text();
  if (x.size() + y.size() > k_max_text_size) {
    return eval_fail(ErrorKind::LimitExceeded,
                     fmt::format("result of '{}' exceeds {} bytes", op, k_max_text_size));
  }
  return a[0].is(Kind::String) ? Value::string(x + y) : Value::bytes(x + y);
}

// The int, uint and double forms of `+`, `-` and `*`; integer overflow is an error.
struct Add {
  // __builtin_add_overflow stores the wrapped result in out and returns true on overflow, so a
  // true return means out must be discarded.
  template <typename T>
  static bool checked(T a, T b, T* out) {
    return __builtin_add_overflow(a, b, out);
  }
  // Doubles have no overflow error: an out-of-range sum becomes an infinity.
  static double real(double a, double b) { return a + b; }
};
struct Subtract {
  template <typename T>
  static bool checked(T a, T b, T* out) {
    return __builtin_sub_overflow(a, b, out);
  }
  static double real(double a, double b) { return a - b; }
};
struct Multiply {
  template <typename T>
  static bool checked(T a, T b, T* out) {
    return __builtin_mul_overflow(a, b, out);
  }
  static double real(double a, double b) { return a * b; }
};

// This is the shared numeric path for +, - and *. Both operands must have the same kind, so int
// plus uint matches nothing and yields nullopt, which lets the caller try its other overloads. For
// example, 9223372036854775807 + 1 as ints returns the Overflow error, while the same sum as uints
// gives 9223372036854775808.
template <typename Op>
std::optional<EvalResult> arithmetic(std::string_view name, std::span<const Value> a) {
  if (both(a, Kind::Int)) {
    std::int64_t r = 0;
    if (Op::checked(a[0].as_int(), a[1].as_int(), &r)) return overflow(name);
    return Value::integer(r);
  }
  if (both(a, Kind::Uint)) {
    std::uint64_t r = 0;
    if (Op::checked(a[0].as_uint(), a[1].as_uint(), &r)) return overflow(name);
    return Value::uinteger(r);
  }
  if (both(a, Kind::Double)) return Value::dbl(Op::real(a[0].as_double(), a[1].as_double()));
  return std::nullopt;
}

// Tries numbers, then text, then list concatenation, then time arithmetic. no matching overload is
// reported only when every form fails.
EvalResult add(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (auto r = arithmetic<Add>(name, a)) return std::move(*r);
  if (both(a, Kind::String) || both(a, Kind::Bytes)) return limited_text(name, a);
  if (both(a, Kind::List)) {
    const ListData& x = a[0].as_list();
    const ListData& y = a[1].as_list();
    // The limit is checked on the combined weight of both lists before the new vector is filled.
    if (x.weight + y.weight > k_max_elements) {
      return eval_fail(ErrorKind::LimitExceeded,
                       fmt::format("list exceeds {} elements", k_max_elements));
    }
    std::vector<Value> items;
    items.reserve(x.items.size() + y.items.size());
    items.insert(items.end(), x.items.begin(), x.items.end());
    items.insert(items.end(), y.items.begin(), y.items.end());
    return Value::list(std::make_shared<const ListData>(std::move(items)));
  }
  // Accepts timestamp + duration, duration + timestamp and duration + duration; timestamp +
  // timestamp matches nothing.
  if ((a[0].is(Kind::Timestamp) && a[1].is(Kind::Duration)) ||
      (a[0].is(Kind::Duration) && (a[1].is(Kind::Timestamp) || a[1].is(Kind::Duration)))) {
    return add_time(a[0], a[1]);
  }
  return no_overload(name, a);
}

EvalResult subtract(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (auto r = arithmetic<Subtract>(name, a)) return std::move(*r);
  // Accepts timestamp - timestamp, timestamp - duration and duration - duration; duration -
  // timestamp is no overload.
  if ((a[0].is(Kind::Timestamp) && (a[1].is(Kind::Timestamp) || a[1].is(Kind::Duration))) ||
      both(a, Kind::Duration)) {
    return subtract_time(a[0], a[1]);
  }
  return no_overload(name, a);
}

EvalResult multiply(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (auto r = arithmetic<Multiply>(name, a)) return std::move(*r);
  return no_overload(name, a);
}

// Integer division truncates toward zero, so -7 / 2 gives -3. Double division by zero is not an
// error and follows floating-point rules, giving an infinity or NaN.
EvalResult divide(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (both(a, Kind::Int)) {
    std::int64_t x = a[0].as_int(), y = a[1].as_int();
    if (y == 0) return eval_fail(ErrorKind::DivisionByZero, "division by zero");
    // INT64_MIN / -1 is checked on its own because its quotient does not fit in int64.
    if (x == k_int_min && y == -1) return overflow(name);
    return Value::integer(x / y);
  }
  if (both(a, Kind::Uint)) {
    if (a[1].as_uint() == 0) return eval_fail(ErrorKind::DivisionByZero, "division by zero");
    return Value::uinteger(a[0].as_uint() / a[1].as_uint());
  }
  if (both(a, Kind::Double)) return Value::dbl(a[0].as_double() / a[1].as_double());
  return no_overload(name, a);
}

// The int remainder takes the sign of the dividend, so -7 % 2 gives -1. There is no double form,
// so two doubles report no matching overload.
EvalResult modulo(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (both(a, Kind::Int)) {
    std::int64_t x = a[0].as_int(), y = a[1].as_int();
    if (y == 0) return eval_fail(ErrorKind::ModulusByZero, "modulus by zero");
    if (x == k_int_min && y == -1) return overflow(name);
    return Value::integer(x % y);
  }
  if (both(a, Kind::Uint)) {
    if (a[1].as_uint() == 0) return eval_fail(ErrorKind::ModulusByZero, "modulus by zero");
    return Value::uinteger(a[0].as_uint() % a[1].as_uint());
  }
  return no_overload(name, a);
}

// Only int and double negate; a uint has no branch and reports no matching overload.
EvalResult negate(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  if (a[0].is(Kind::Int)) {
    if (a[0].as_int() == k_int_min) return overflow(name);
    return Value::integer(-a[0].as_int());
  }
  if (a[0].is(Kind::Double)) return Value::dbl(-a[0].as_double());
  return no_overload(name, a);
}

EvalResult logical_not(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1 || !a[0].is(Kind::Bool)) return no_overload(name, a);
  return Value::boolean(!a[0].as_bool());
}

// Accepts any two kinds and never fails for two arguments; the answer rests entirely on equal().
EvalResult equals(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  return Value::boolean(equal(a[0], a[1]));
}

EvalResult not_equals(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  return Value::boolean(!equal(a[0], a[1]));
}

// One template serves all four comparisons. An Undefined order, from kinds that cannot be
// compared, is an error, while Unordered makes every comparison false.
template <bool (*Accept)(Order)>
EvalResult relation(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  Order o = compare(a[0], a[1]);
  if (o == Order::Undefined) return no_overload(name, a);
  return Value::boolean(o != Order::Unordered && Accept(o));
}
bool is_less(Order o) { return o == Order::Less; }
bool is_less_equal(Order o) { return o == Order::Less || o == Order::Equal; }
bool is_greater(Order o) { return o == Order::Greater; }
bool is_greater_equal(Order o) { return o == Order::Greater || o == Order::Equal; }

// For a list, a linear scan with equal() stops at the first match. For a map, key presence is
// tested through find. Any other right-hand kind is no overload.
EvalResult in(std::string_view name, std::span<const Value> a) {
  if (a.size() != 2) return no_overload(name, a);
  if (a[1].is(Kind::List)) {
    for (const Value& item : a[1].as_list().items) {
      if (equal(a[0], item)) return Value::boolean(true);
    }
    return Value::boolean(false);
  }
  if (a[1].is(Kind::Map)) return Value::boolean(a[1].as_map().find(a[0]) != nullptr);
  return no_overload(name, a);
}

// A string's size comes from count_code_points, while bytes report their byte count.
EvalResult size(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  switch (a[0].kind()) {
    case Kind::String:
      return Value::integer(static_cast<std::int64_t>(count_code_points(a[0].as_text())));
    case Kind::Bytes:
      return Value::integer(static_cast<std::int64_t>(a[0].as_text().size()));
    case Kind::List:
      return Value::integer(static_cast<std::int64_t>(a[0].as_list().items.size()));
    case Kind::Map:
      return Value::integer(static_cast<std::int64_t>(a[0].as_map().entries.size()));
    default:
      return no_overload(name, a);
  }
}

// Returns its argument unchanged.
EvalResult dyn(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  return a[0];
}

EvalResult type(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  return Value::type(type_of(a[0].kind()));
}

// All ten getter entries share this impl, so the name argument is what tells time_getter which
// field to read. Checking the count beyond the receiver is left to time_getter.
EvalResult getter(std::string_view name, std::span<const Value> a) {
  if (a.empty()) return no_overload(name, a);
  return time_getter(name, a);
}

// The array size, 39, equals the number of entries listed. find_function returns the first entry
// whose name matches, so each name appears once.
constexpr std::array<Function, 39> k_functions = {{
    {"_+_", CallStyle::Global, add},
    {"_-_", CallStyle::Global, subtract},
    {"_*_", CallStyle::Global, multiply},
    {"_/_", CallStyle::Global, divide},
    {"_%_", CallStyle::Global, modulo},
    {"-_", CallStyle::Global, negate},
    {"!_", CallStyle::Global, logical_not},
    {"_==_", CallStyle::Global, equals},
    {"_!=_", CallStyle::Global, not_equals},
    {"_<_", CallStyle::Global, relation<is_less>},
    {"_<=_", CallStyle::Global, relation<is_less_equal>},
    {"_>_", CallStyle::Global, relation<is_greater>},
    {"_>=_", CallStyle::Global, relation<is_greater_equal>},
    {"@in", CallStyle::Global, in},
    {"size", CallStyle::Both, size},
    {"contains", CallStyle::Receiver, string_contains},
    {"startsWith", CallStyle::Receiver, string_starts_with},
    {"endsWith", CallStyle::Receiver, string_ends_with},
    {"matches", CallStyle::Both, string_matches},
    {"int", CallStyle::Global, to_int},
    {"uint", CallStyle::Global, to_uint},
    {"double", CallStyle::Global, to_double},
    {"string", CallStyle::Global, to_string},
    {"bytes", CallStyle::Global, to_bytes},
    {"bool", CallStyle::Global, to_bool},
    {"timestamp", CallStyle::Global, to_timestamp},
    {"duration", CallStyle::Global, to_duration},
    {"dyn", CallStyle::Global, dyn},
    {"type", CallStyle::Global, type},
    {"getFullYear", CallStyle::Receiver, getter},
    {"getMonth", CallStyle::Receiver, getter},
    {"getDate", CallStyle::Receiver, getter},
    {"getDayOfMonth", CallStyle::Receiver, getter},
    {"getDayOfYear", CallStyle::Receiver, getter},
    {"getDayOfWeek", CallStyle::Receiver, getter},
    {"getHours", CallStyle::Receiver, getter},
    {"getMinutes", CallStyle::Receiver, getter},
    {"getSeconds", CallStyle::Receiver, getter},
    {"getMilliseconds", CallStyle::Receiver, getter},
}};

}  // namespace

// A linear scan of the fixed table. An unknown name gives nullptr.
const Function* find_function(std::string_view name) {
  for (const Function& f : k_functions) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Joins the argument kinds with commas, so two arguments give "(int, string)" and none gives "()".
// No values appear in the text.
tl::unexpected<EvalError> no_overload(std::string_view name, std::span<const Value> args) {
  std::string kinds;
  for (const Value& v : args) {
    if (!kinds.empty()) kinds += ", ";
    kinds += kind_name(v.kind());
  }
  return eval_fail(ErrorKind::NoMatchingOverload,
                   fmt::format("no matching overload for '{}' applied to ({})", name, kinds));
}

}  // namespace tessaly::cel

/*
 * Gives JSON values the engine's semantics. Numbers are sorted into int64, double, or unsigned
 * integers too big for int64. Arithmetic follows Python's rules for division, modulo and power,
 * and turns int64 overflow into an error. Text and list concatenation and repetition are checked
 * against the output limit, and repeated list items against the iteration budget, before anything
 * is built. Printing, truthiness, equality, ordering, iteration and membership are defined here
 * for the Value kinds. printed_size_bound is the shared size estimate that these checks and
 * SizeBudget rely on.
 */
#include "platform/template/value.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/template/errors.h"
#include "platform/template/text.h"
#include "support/text.h"

namespace tessaly::tmpl::detail {
namespace {

// A JSON number as int64 `i` or double `f`. An unsigned value above INT64_MAX keeps only its
// double in `f` and leaves `i` at 0.
struct Number {
  bool is_float = false;
  bool too_big = false;  // an unsigned integer above INT64_MAX
  std::int64_t i = 0;
  double f = 0;
  double as_double() const { return is_float ? f : static_cast<double>(i); }
};

// Booleans and all non-numbers give nullopt, so `true + 1` ends as unsupported operands.
std::optional<Number> as_number(const Json& value) {
  Number n;
  if (value.is_number_float()) {
    n.is_float = true;
    n.f = value.get<double>();
  } else if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    // Example: 2^63 is too big; 2^63 - 1 still fits in `i`.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      n.too_big = true;
      n.f = static_cast<double>(u);
    } else {
      n.i = static_cast<std::int64_t>(u);
    }
  } else if (value.is_number_integer()) {
    n.i = value.get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  return n;
}

TemplateError overflow() { return invalid_operation("integer overflow"); }
TemplateError division_by_zero() { return invalid_operation("division by zero"); }

TemplateError unsupported(BinaryOp op, const Json& a, const Json& b) {
  // The table is indexed by the operator's underlying integer value.
  static constexpr std::string_view k_symbols[] = {"+", "-", "*", "/", "//", "%", "**", "~"};
  return invalid_operation(fmt::format("unsupported operand types for `{}`: {} and {}",
                                       k_symbols[static_cast<int>(op)], json_kind_name(a),
                                       json_kind_name(b)));
}

// 128 bits hold a 64-bit magnitude shifted left by up to 119 bits, the largest shift true_quotient
// makes.
__extension__ using Uint128 = unsigned __int128;

// Counts significant bits: 0 for 0, 3 for 5.
int bit_length(Uint128 x) {
  int n = 0;
  for (; x != 0; x >>= 1) ++n;
  return n;
}

// a / b rounded once to the nearest double, as Python divides integers: converting both operands
// first would round values past 2^53 twice. The quotient is scaled to at least 55 bits, its
// remainder folded into the lowest bit, so the one conversion to double rounds correctly.
double true_quotient(std::int64_t a, std::int64_t b) {
  // Magnitudes are formed in unsigned arithmetic, so INT64_MIN becomes 2^63 without signed
  // overflow.
  bool negative = (a < 0) != (b < 0);
  auto magnitude = [](std::int64_t v) {
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  };
  Uint128 num = magnitude(a);
  Uint128 den = magnitude(b);
  // A zero numerator gives a zero with the quotient's sign: 0 / -5 gives -0.0.
  if (num == 0) return negative ? -0.0 : 0.0;
  // The shift gives the scaled numerator 56 bits more than the denominator, so the quotient has at
  // least 56 bits. Example: 1 / 3 shifts by 56 + 2 - 1 = 57.
  int shift = std::max(0, 56 + bit_length(den) - bit_length(num));
  num <<= shift;
  auto quotient = static_cast<std::uint64_t>(num / den);
  // A nonzero remainder sets the lowest bit. The quotient then cannot look like an exact halfway
  // case when it is rounded to 53 bits.
  if (num % den != 0) quotient |= 1;
  // ldexp scales by a power of two, which is exact, so the conversion to double above is the only
  // rounding.
  double result = std::ldexp(static_cast<double>(quotient), -shift);
  return negative ? -result : result;
}

TemplateResult<Json> int_arithmetic(BinaryOp op, std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  switch (op) {
    case BinaryOp::Add:
      // The builtins report wrap-around instead of wrapping, for example INT64_MAX + 1.
      if (__builtin_add_overflow(a, b, &r)) return overflow();
      return r;
    case BinaryOp::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return overflow();
      return r;
    case BinaryOp::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return overflow();
      return r;
    case BinaryOp::Divide:
      if (b == 0) return division_by_zero();
      return true_quotient(a, b);
    case BinaryOp::FloorDivide: {
      if (b == 0) return division_by_zero();
      // INT64_MIN / -1 is 2^63, which does not fit in int64.
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) return overflow();
      std::int64_t q = a / b;
      // C++ truncates toward zero, and Python floors: -7 // 2 truncates to -3 and is adjusted to
      // -4.
      if (a % b != 0 && ((a < 0) != (b < 0))) --q;
      return q;
    }
    case BinaryOp::Modulo: {
      if (b == 0) return division_by_zero();
      // Any value modulo -1 is 0. Returning early also avoids INT64_MIN % -1, which C++ leaves
      // undefined.
      if (b == -1) return 0;
      std::int64_t m = a % b;
      // The remainder takes the divisor's sign: -7 % 2 gives -1 and then 1; 7 % -2 gives 1 and
      // then -1.
      if (m != 0 && ((m < 0) != (b < 0))) m += b;
      return m;
    }
    case BinaryOp::Power: {
      // A negative exponent gives a float, as in Python: 2 ** -1 is 0.5, and 0 ** -1 is division
      // by zero.
      if (b < 0) {
        if (a == 0) return division_by_zero();
        return std::pow(static_cast<double>(a), static_cast<double>(b));
      }
      // Square-and-multiply over the exponent's bits. Example: 3 ** 5 (binary 101) multiplies
      // result by 3, then squares base to 9 and 81, then multiplies by 81, giving 243.
      std::int64_t result = 1;
      std::int64_t base = a;
      while (b > 0) {
        if (b & 1) {
          if (__builtin_mul_overflow(result, base, &result)) return overflow();
        }
        b >>= 1;
        // The square is skipped once no bits remain. Without this, 2 ** 32 would square 2^32 after
        // its last step and fail with overflow although the result fits.
        if (b > 0 && __builtin_mul_overflow(base, base, &base)) return overflow();
      }
      return result;
    }
    case BinaryOp::Concat:
      break;
  }
  return invalid_operation("unsupported operation");
}

// Addition, subtraction and multiplication follow IEEE and may give inf or nan; only division and
// power have error cases.
TemplateResult<Json> float_arithmetic(BinaryOp op, double a, double b) {
  switch (op) {
    case BinaryOp::Add:
      return a + b;
    case BinaryOp::Subtract:
      return a - b;
    case BinaryOp::Multiply:
      return a * b;
    case BinaryOp::Divide:
      if (b == 0) return division_by_zero();
      return a / b;
    case BinaryOp::FloorDivide:
    case BinaryOp::Modulo: {
      if (b == 0) return division_by_zero();
      // Python's float floor division and modulo: the remainder takes the divisor's sign.
      double mod = std::fmod(a, b);
      // The remainder from fmod is subtracted first, so the division is of a nearly whole multiple
      // of b.
      double div = (a - mod) / b;
      // Example: -7.0 // 2.0: fmod gives -1, div is -3; the signs differ, so mod becomes 1.0 and
      // div -4.0.
      if (mod != 0) {
        if ((b < 0) != (mod < 0)) {
          mod += b;
          div -= 1.0;
        }
      } else {
        // A zero remainder takes the divisor's sign: 6.0 % -3.0 gives -0.0.
        mod = std::copysign(0.0, b);
      }
      if (op == BinaryOp::Modulo) return mod;
      double floordiv;
      if (div != 0) {
        floordiv = std::floor(div);
        // div can land slightly off a whole number; this rounds it to the nearest integer, not
        // down past it.
        if (div - floordiv > 0.5) floordiv += 1.0;
      } else {
        // A zero quotient takes the sign of a / b: 0.0 // -3.0 gives -0.0.
        floordiv = std::copysign(0.0, a / b);
      }
      return floordiv;
    }
    case BinaryOp::Power:
      // 0.0 ** -1.0 is refused rather than giving inf.
      if (a == 0 && b < 0) return division_by_zero();
      // Example: (-8.0) ** 0.5 is refused; (-8.0) ** 3.0 and an infinite exponent reach pow.
      if (a < 0 && std::isfinite(b) && b != std::floor(b)) {
        return invalid_operation("negative number raised to a fractional power");
      }
      return std::pow(a, b);
    case BinaryOp::Concat:
      break;
  }
  return invalid_operation("unsupported operation");
}

// `text * n` and `list * n`: n copies, none when n <= 0; fails past `limit` before building, and
// a list's items are counted against `budget` before they are made.
TemplateResult<Json> repeated(const Json& sequence, const Number& count, std::size_t limit,
                              RenderBudget* budget) {
  // A count above INT64_MAX fails before anything is measured.
  if (count.too_big) return overflow();
  bool text = sequence.is_string();
  std::size_t size = text ? sequence.get_ref<const std::string&>().size() : sequence.size();
  // Examples: "ab" * 0 and "ab" * -3 give "", and [] * 5 gives [].
  if (count.i <= 0 || size == 0) return text ? Json("") : Json::array();
  auto times = static_cast<std::uint64_t>(count.i);
  // The printed size of a list of copies grows by its items' size (all but the brackets) per copy.
  std::size_t each = text ? size : printed_size_bound(sequence, limit) - 2;
  // Compared by division so each * times cannot overflow. Example: with a 64 MiB limit, "abc" *
  // 30000000 fails because 3 > 67108864 / 30000000 = 2.
  if (each > limit / times) return output_too_large(limit);
  if (text) {
    // Doubling: a few dozen copies of ever larger blocks instead of one append per repetition.
    const auto& part = sequence.get_ref<const std::string&>();
    const std::size_t total = part.size() * times;
    std::string out;
    out.reserve(total);
    out.append(part);
    while (out.size() <= total / 2) out.append(out.data(), out.size());
    // Example: "ab" * 5: total 10, out doubles 2, 4, 8, stops since 8 > 5, and this copies the
    // last 2 bytes.
    out.append(out.data(), total - out.size());
    return out;
  }
  // The size check above keeps size * times within the limit, so the product cannot wrap. With no
  // budget, the items are not counted.
  if (budget != nullptr) TMPL_TRY(budget->spend(size * times));
  Json out = Json::array();
  for (std::uint64_t i = 0; i < times; ++i) {
    for (const Json& item : sequence) out.push_back(item);
  }
  return out;
}

}  // namespace

// The JSON is moved into a new shared const Json, and the Value is built from that.
Value Value::of(Json value) { return view(std::make_shared<const Json>(std::move(value))); }

// Both integer storage kinds report "integer"; other nlohmann types, such as binary, fall to
// "binary".
std::string_view json_kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "none";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "float";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "map";
    default:
      return "binary";
  }
}

std::string_view kind_name(const Value& value) {
  switch (value.kind) {
    case Value::Kind::JsonValue:
      return json_kind_name(value.j());
    case Value::Kind::Undefined:
      return "undefined";
    case Value::Kind::NameSpace:
      return "namespace";
    case Value::Kind::Loop:
      return "loop";
    case Value::Kind::Function:
      return "function";
  }
  return "value";
}

// Prints a double the way Python's repr does. to_chars without a precision gives the shortest
// digits that read back to the same value. Exponents from -4 to 15 print positionally and others
// in scientific form with at least two exponent digits. Examples: 0.001, 1234.5, 1e15 as
// "1000000000000000.0", 1e16 as "1e+16", 1e-05.
std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // The sign is taken off so the digits and exponent can be read from the unsigned text.
  bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t e_at = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is dropped first.
  std::string_view exp_text = text.substr(e_at + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  std::string out = negative ? "-" : "";
  auto n = static_cast<int>(digits.size());
  // Exponent -3 with digits "1": "0." plus two zeros plus "1" gives "0.001".
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (n > exponent + 1) {
      out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent + 1));
    } else {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    }
    return out;
  }
  out += digits.substr(0, 1);
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  return out;
}

TemplateError output_too_large(std::size_t limit) {
  return invalid_operation(fmt::format("output too large (limit {} bytes)", limit));
}

TemplateResult<void> append_capped(std::string& out, std::string_view text, std::size_t limit) {
  // text.size() is compared first so that limit - text.size() cannot wrap.
  if (text.size() > limit || out.size() > limit - text.size()) return output_too_large(limit);
  out.append(text);
  return {};
}

TemplateResult<void> append_printed(std::string& out, const Value& value, std::size_t limit) {
  auto append = [&](std::string_view text) { return append_capped(out, text, limit); };
  if (!value.is_json()) {
    return invalid_operation(fmt::format("cannot print {}", kind_name(value)));
  }
  const Json& j = value.j();
  switch (j.type()) {
    case Json::value_t::string:
      return append(j.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return append(fmt::format_int(j.get<std::int64_t>()).str());
    case Json::value_t::number_unsigned:
      return append(fmt::format_int(j.get<std::uint64_t>()).str());
    case Json::value_t::number_float:
      return append(format_float(j.get<double>()));
    case Json::value_t::boolean:
      return append(j.get<bool>() ? "true" : "false");
    case Json::value_t::null:
      return append("none");
    default:
      break;
  }
  // Lists and maps are measured before dump, so an oversized value fails without being serialized.
  // std::min keeps the subtraction from wrapping when out is already past the limit.
  if (printed_size_bound(j, limit) > limit - std::min(limit, out.size())) {
    return output_too_large(limit);
  }
  try {
    // With the strict handler, nlohmann's dump throws on invalid UTF-8, and that is reported as an
    // invalid operation. Lists and maps print as compact JSON; top-level text prints raw, without
    // quotes.
    return append(j.dump(-1, ' ', false, Json::error_handler_t::strict));
  } catch (const Json::exception&) {
    return invalid_operation("string is not valid UTF-8");
  }
}

TemplateResult<std::string> printed(const Value& value, std::size_t limit) {
  std::string out;
  TMPL_TRY(append_printed(out, value, limit));
  return out;
}

// Values that are not JSON count as true. JSON follows Python: none, false, zero, empty text,
// empty list and empty map are false.
bool truthy(const Value& value) {
  if (!value.is_json()) return true;
  const Json& j = value.j();
  switch (j.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return j.get<bool>();
    case Json::value_t::number_integer:
      return j.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return j.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return j.get<double>() != 0.0;
    case Json::value_t::string:
      return !j.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !j.empty();
    default:
      return true;
  }
}

// Numbers compare by value across kinds (1 == 1.0). Booleans are not numbers, so true does not
// equal 1.
bool json_equal(const Json& a, const Json& b) {
  auto na = as_number(a);
  auto nb = as_number(b);
  if (na || nb) {
    if (!na || !nb) return false;
    // A too-big unsigned value exceeds every int64, so it equals another integer only when both
    // are too big; against a float, both compare as doubles.
    if (na->too_big || nb->too_big) {
      if (na->too_big && nb->too_big) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
      if (na->is_float || nb->is_float) return na->as_double() == nb->as_double();
      return false;
    }
    if (!na->is_float && !nb->is_float) return na->i == nb->i;
    return na->as_double() == nb->as_double();
  }
  // Remaining kinds must match exactly. Strings, booleans and null then use nlohmann's equality.
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Maps of equal size are walked in step, and each key and value must match pairwise in
      // iteration order.
      for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

// Namespaces and loops are equal only when they are the same object; other non-JSON kinds compare
// their text.
bool values_equal(const Value& a, const Value& b) {
  if (a.is_json() && b.is_json()) return json_equal(a.j(), b.j());
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::Kind::NameSpace:
      return a.ns == b.ns;
    case Value::Kind::Loop:
      return a.loop == b.loop;
    default:
      return a.text == b.text;
  }
}

// Orders numbers, strings and lists, as Python does; any other pair fails, for example 1 against
// "1".
TemplateResult<std::partial_ordering> json_compare(const Json& a, const Json& b) {
  auto na = as_number(a);
  auto nb = as_number(b);
  if (na && nb) {
    // Two int64 values compare exactly, without going through double.
    if (!na->is_float && !nb->is_float && !na->too_big && !nb->too_big) return na->i <=> nb->i;
    if (na->too_big && nb->too_big) return a.get<std::uint64_t>() <=> b.get<std::uint64_t>();
    if (!na->is_float && !nb->is_float) {
      // An integer too big for int64 is greater than every int64.
      return na->too_big ? std::partial_ordering::greater : std::partial_ordering::less;
    }
    return na->as_double() <=> nb->as_double();
  }
  // Strings compare bytewise.
  if (a.is_string() && b.is_string()) {
    int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
    return c <=> 0;
  }
  // Lists compare item by item; the first unequal pair decides, and otherwise the shorter list
  // comes first: [1, 2] < [1, 3] and [1] < [1, 0].
  if (a.is_array() && b.is_array()) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (!json_equal(a[i], b[i])) return json_compare(a[i], b[i]);
    }
    return a.size() <=> b.size();
  }
  return invalid_operation(
      fmt::format("cannot compare {} with {}", json_kind_name(a), json_kind_name(b)));
}

TemplateResult<Json> arithmetic(BinaryOp op, const Json& a, const Json& b, std::size_t limit,
                                RenderBudget* budget) {
  // Text and list concatenation are size-checked before building. Mixed pairs such as "a" + 1 fall
  // through to the numeric path and fail there.
  if (op == BinaryOp::Add) {
    if (a.is_string() && b.is_string()) {
      const auto& sa = a.get_ref<const std::string&>();
      const auto& sb = b.get_ref<const std::string&>();
      if (sa.size() > limit || sb.size() > limit - sa.size()) return output_too_large(limit);
      return sa + sb;
    }
    if (a.is_array() && b.is_array()) {
      // The sum of both lists' printed estimates must stay within the limit, and this check is
      // written so that it cannot wrap.
      std::size_t size_a = printed_size_bound(a, limit);
      if (size_a > limit || printed_size_bound(b, limit) > limit - size_a) {
        return output_too_large(limit);
      }
      Json out = a;
      for (const Json& item : b) out.push_back(item);
      return out;
    }
  }
  auto na = as_number(a);
  auto nb = as_number(b);
  // Text or a list times an integer, in either order, repeats it. A float count falls through and
  // fails as unsupported.
  if (op == BinaryOp::Multiply) {
    auto integer = [](const std::optional<Number>& n) { return n && !n->is_float; };
    auto sequence = [](const Json& j) { return j.is_string() || j.is_array(); };
    if (sequence(a) && integer(nb)) return repeated(a, *nb, limit, budget);
    if (integer(na) && sequence(b)) return repeated(b, *na, limit, budget);
  }
  // Concat never works on numbers, so it only reaches the unsupported error here.
  if (!na || !nb || op == BinaryOp::Concat) return unsupported(op, a, b);
  if (!na->is_float && !nb->is_float) {
    // Any too-big operand fails, even when the result would fit: 2^63 - 1 is an overflow.
    if (na->too_big || nb->too_big) return overflow();
    return int_arithmetic(op, na->i, nb->i);
  }
  return float_arithmetic(op, na->as_double(), nb->as_double());
}

// Estimates printed size: string bytes plus 2 quotes, 1 for any scalar, 2 for brackets, and 1
// separator per list item. Summing stops once past stop_at, so a huge value is not walked to the
// end. Example: ["ab", 1] gives 2 + (4 + 1) + (1 + 1) = 9.
std::size_t printed_size_bound(const Json& value, std::size_t stop_at) {
  switch (value.type()) {
    case Json::value_t::string:
      return value.get_ref<const std::string&>().size() + 2;
    case Json::value_t::array: {
      std::size_t total = 2;
      for (const Json& item : value) {
        total += printed_size_bound(item, stop_at) + 1;
        if (total > stop_at) return total;
      }
      return total;
    }
    case Json::value_t::object: {
      std::size_t total = 2;
      for (auto it = value.begin(); it != value.end(); ++it) {
        // A key adds its bytes plus 4 for its quotes, the colon and the separator.
        total += it.key().size() + 4 + printed_size_bound(it.value(), stop_at);
        if (total > stop_at) return total;
      }
      return total;
    }
    default:
      return 1;
  }
}

// The estimates add up across calls. The check is ordered so that m_limit - bound cannot wrap, and
// nothing is added on failure.
TemplateResult<void> SizeBudget::charge(const Json& value) {
  std::size_t bound = printed_size_bound(value, m_limit);
  if (bound > m_limit || m_used > m_limit - bound) return output_too_large(m_limit);
  m_used += bound;
  return {};
}

// Counts container levels and scalars count none: [] at limit 0 and [[]] at limit 1 are deeper,
// and [1] at limit 1 is not.
bool nested_deeper_than(const Json& value, std::size_t limit) {
  if (!value.is_array() && !value.is_object()) return false;
  if (limit == 0) return true;
  for (const Json& item : value) {
    if (nested_deeper_than(item, limit - 1)) return true;
  }
  return false;
}

// Only integers that fit in int64; floats, booleans and too-big unsigned values give nullopt.
std::optional<std::int64_t> as_int64(const Json& value) {
  auto n = as_number(value);
  if (!n || n->is_float || n->too_big) return std::nullopt;
  return n->i;
}

}  // namespace tessaly::tmpl::detail

namespace tessaly::tmpl::detail {

// Turns an iterable value into its items. Text gives one item per code point, and invalid UTF-8
// fails.
TemplateResult<std::vector<Value>> iterate(const Value& value) {
  std::vector<Value> items;
  if (value.is_json()) {
    const Json& j = value.j();
    if (j.is_array()) {
      items.reserve(j.size());
      // Items are made with Value::part from the list's own Value, not as fresh copies through
      // Value::of.
      for (const Json& item : j) items.push_back(Value::part(value, item));
      return items;
    }
    if (j.is_object()) {
      items.reserve(j.size());
      // A map yields its keys as new text values, in the map's iteration order.
      for (auto it = j.begin(); it != j.end(); ++it) items.push_back(Value::of(it.key()));
      return items;
    }
    if (j.is_string()) {
      auto points = code_points(j.get_ref<const std::string&>());
      if (!points) return invalid_operation("string is not valid UTF-8");
      items.reserve(points->size());
      for (std::string_view point : *points) items.push_back(Value::of(std::string(point)));
      return items;
    }
  }
  return invalid_operation(fmt::format("cannot iterate over {}", kind_name(value)));
}

// Anything that cannot be iterated counts 0 items; text counts code points, not bytes.
std::size_t item_count(const Value& value) {
  if (!value.is_json()) return 0;
  const Json& j = value.j();
  if (j.is_array() || j.is_object()) return j.size();
  if (j.is_string()) return count_code_points(j.get_ref<const std::string&>());
  return 0;
}

// Membership as `in` sees it: a substring for text, an equal item for lists (1 in [1.0] is true),
// a key for maps, or a slot for namespaces.
TemplateResult<bool> contains(const Value& container, const Value& item) {
  if (container.is_json() && item.is_json()) {
    const Json& c = container.j();
    const Json& i = item.j();
    if (c.is_string()) {
      if (!i.is_string()) {
        return invalid_operation(
            fmt::format("cannot test membership of {} in a string", json_kind_name(i)));
      }
      // An empty string is found in any text, because find_text returns the start position for an
      // empty part.
      return find_text(c.get_ref<const std::string&>(), i.get_ref<const std::string&>()) !=
             std::string_view::npos;
    }
    if (c.is_array()) {
      return std::any_of(c.begin(), c.end(), [&](const Json& x) { return json_equal(x, i); });
    }
    if (c.is_object()) {
      // A non-string item is simply absent from a map, not an error.
      return i.is_string() && c.contains(i.get_ref<const std::string&>());
    }
  }
  // A namespace is tested by slot name, so only text items are accepted.
  if (container.kind == Value::Kind::NameSpace && item.is_json() && item.j().is_string()) {
    return container.ns->slots.contains(item.j().get_ref<const std::string&>());
  }
  return invalid_operation(fmt::format("cannot test membership in {}", kind_name(container)));
}

}  // namespace tessaly::tmpl::detail

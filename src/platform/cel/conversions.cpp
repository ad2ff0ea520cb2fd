/*
 * Implements the conversion functions, each taking the called name and its argument list,
 * requiring exactly one argument and switching on its kind. Identity conversions return the
 * argument itself. Numeric conversions check range, with out_of_range reporting Overflow, and text
 * is read by parse_number over std::from_chars, with cannot_convert reporting InvalidArgument. Any
 * other arity or kind goes to no_overload.
 */
#include "platform/cel/conversions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/cel/functions.h"
#include "platform/cel/time.h"
#include "support/text.h"

namespace tessaly::cel {
namespace {

tl::unexpected<EvalError> out_of_range(std::string_view type) {
  return eval_fail(ErrorKind::Overflow, fmt::format("{} conversion out of range", type));
}
tl::unexpected<EvalError> cannot_convert(std::string_view type) {
  return eval_fail(ErrorKind::InvalidArgument, fmt::format("cannot convert string to {}", type));
}

// A leading "+" is accepted where the language's texts allow a sign.
std::string_view without_plus(std::string_view s) {
  // One "+" is removed only when no second sign follows it, so "+5" reads as 5 while "++5" and
  // "+-5" keep their "+" and then fail to parse.
  if (s.starts_with('+') && !s.substr(1).starts_with('+') && !s.substr(1).starts_with('-')) {
    s.remove_prefix(1);
  }
  return s;
}

// Reads the whole text as a T; `type` names the target in the error.
template <typename T>
EvalResult parse_number(std::string_view s, std::string_view type, Value (*make)(T)) {
  T out{};
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be consumed: "12ab" stops at "a" and cannot convert, while an over-long
  // run of digits is consumed entirely and reaches the out-of-range check.
  if (s.empty() || ptr != s.data() + s.size()) return cannot_convert(type);
  if (ec == std::errc::result_out_of_range) return out_of_range(type);
  if (ec != std::errc()) return cannot_convert(type);
  return make(out);
}

}  // namespace

std::string double_text(double d) {
  // NaN and the infinities get fixed texts; everything else uses to_chars without a format, which
  // gives the shortest text that reads back as the same double.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  (void)ec;
  return std::string(buf, ptr);
}

EvalResult to_int(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Int:
      return v;
    case Kind::Uint:
      if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return out_of_range("int");
      }
      return Value::integer(static_cast<std::int64_t>(v.as_uint()));
    case Kind::Double: {
      // Truncation is toward zero, so -9.7 becomes -9; writing the test as a negated conjunction
      // also sends NaN, for which both comparisons are false, to out_of_range.
      double t = std::trunc(v.as_double());
      // Strictly inside (-2^63, 2^63): the bounds themselves are out of range.
      if (!(t > -k_two63 && t < k_two63)) return out_of_range("int");
      return Value::integer(static_cast<std::int64_t>(t));
    }
    case Kind::String:
      return parse_number<std::int64_t>(without_plus(v.as_text()), "int", Value::integer);
    case Kind::Timestamp:
      // A timestamp converts to its seconds field alone.
      return Value::integer(v.as_timestamp().seconds);
    default:
      return no_overload(name, a);
  }
}

EvalResult to_uint(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Uint:
      return v;
    case Kind::Int:
      if (v.as_int() < 0) return out_of_range("uint");
      return Value::uinteger(static_cast<std::uint64_t>(v.as_int()));
    case Kind::Double: {
      double t = std::trunc(v.as_double());
      // Fractions below zero truncate to -0.0, which passes t >= 0, so -0.7 converts to 0u while
      // -1.0 is out of range; the negated form rejects NaN as well.
      if (!(t >= 0 && t < k_two64)) return out_of_range("uint");
      return Value::uinteger(static_cast<std::uint64_t>(t));
    }
    case Kind::String:
      // Digits only: from_chars would also read a minus sign.
      if (v.as_text().starts_with('-')) return cannot_convert("uint");
      // Unlike int and double, no leading "+" is removed here, so "+5" cannot convert to uint.
      return parse_number<std::uint64_t>(v.as_text(), "uint", Value::uinteger);
    default:
      return no_overload(name, a);
  }
}

EvalResult to_double(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::Double:
      return v;
    case Kind::Int:
      // Integers larger than 2^53 in magnitude may round to the nearest double.
      return Value::dbl(static_cast<double>(v.as_int()));
    case Kind::Uint:
      return Value::dbl(static_cast<double>(v.as_uint()));
    case Kind::String:
      return parse_number<double>(without_plus(v.as_text()), "double", Value::dbl);
    default:
      return no_overload(name, a);
  }
}

EvalResult to_string(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  const Value& v = a[0];
  switch (v.kind()) {
    case Kind::String:
      return v;
    case Kind::Bool:
      return Value::string(v.as_bool() ? "true" : "false");
    case Kind::Int:
      return Value::string(std::to_string(v.as_int()));
    case Kind::Uint:
      return Value::string(std::to_string(v.as_uint()));
    case Kind::Double:
      return Value::string(double_text(v.as_double()));
    case Kind::Bytes:
      // Bytes become a string only when they are valid UTF-8.
      if (!is_valid_utf8(v.as_text())) {
        return eval_fail(ErrorKind::InvalidArgument, "invalid UTF-8 in bytes");
      }
      return Value::string(v.as_text());
    case Kind::Timestamp:
      return Value::string(format_timestamp(v.as_timestamp(), TimestampStyle::Text));
    case Kind::Duration:
      return Value::string(format_duration(v.as_duration()));
    default:
      return no_overload(name, a);
  }
}

EvalResult to_bytes(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  if (a[0].is(Kind::Bytes)) return a[0];
  if (a[0].is(Kind::String)) return Value::bytes(a[0].as_text());
  return no_overload(name, a);
}

EvalResult to_bool(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  if (a[0].is(Kind::Bool)) return a[0];
  if (!a[0].is(Kind::String)) return no_overload(name, a);
  const std::string& s = a[0].as_text();
  // Only these spellings are accepted; text such as "yes" or "tRuE" cannot convert.
  if (s == "1" || s == "t" || s == "true" || s == "TRUE" || s == "True") {
    return Value::boolean(true);
  }
  if (s == "0" || s == "f" || s == "false" || s == "FALSE" || s == "False") {
    return Value::boolean(false);
  }
  return cannot_convert("bool");
}

EvalResult to_timestamp(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  switch (a[0].kind()) {
    case Kind::Timestamp:
      return a[0];
    case Kind::String:
      return parse_timestamp(a[0].as_text());
    case Kind::Int:
      // An int is taken as seconds with zero nanoseconds and passed to make_timestamp, whose
      // result is returned as is.
      return make_timestamp(a[0].as_int(), 0);
    default:
      return no_overload(name, a);
  }
}

EvalResult to_duration(std::string_view name, std::span<const Value> a) {
  if (a.size() != 1) return no_overload(name, a);
  if (a[0].is(Kind::Duration)) return a[0];
  if (a[0].is(Kind::String)) return parse_duration(a[0].as_text());
  return no_overload(name, a);
}

}  // namespace tessaly::cel

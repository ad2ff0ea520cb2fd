/*
 * Implements the built-in filters and the table that names them. Each filter receives the
 * renderer, its own call expression, the subject value and the bound arguments, and returns a new
 * Value or an error; an argument that was not passed arrives as an empty slot and is read through
 * given or flag. Most text filters turn the subject into text with printed and build results with
 * append_capped, both capped by the renderer's output limit. Container filters take elements from
 * r.items_of and report work through r.spend. filter_table exposes k_filters, where each entry
 * ties a name and its parameter names to one of these functions.
 */
#include "platform/template/filters.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "platform/template/errors.h"
#include "platform/template/render.h"
#include "platform/template/text.h"
#include "support/text.h"

namespace tessaly::tmpl::detail {
namespace {

// Text filters pass this cap to printed and append_capped, so a single filter result is held to
// the size the whole output may reach.
std::size_t limit_of(Renderer& r) { return r.limits().max_output_bytes; }

// Builds the wrong-kind error for a subject or argument, naming the filter from e.name and the
// kind actually received.
TemplateError expects(const Expr& e, std::string_view what, const Value& got) {
  return invalid_operation(fmt::format("`{}` expects {}, got {}", e.name, what, kind_name(got)),
                           e.line);
}

// A given argument; fails when it is undefined.
TemplateResult<const Value*> given(const Arguments& args, std::size_t i, const Expr& e) {
  // An argument that was not passed gives nullptr, so each caller applies its own default; only
  // passed arguments are checked below.
  if (!args[i]) return nullptr;
  TMPL_TRY(Renderer::need(*args[i], e.line));
  // After this check callers may read ->j() on the returned pointer without testing the kind
  // again.
  if (!args[i]->is_json()) {
    return invalid_arguments(
        fmt::format("`{}` expects data as argument, got {}", e.name, kind_name(*args[i])), e.line);
  }
  return &*args[i];
}

// Absent means false, otherwise the argument's truthiness decides; for example `indent(4, 1)`
// turns on the first-line option because 1 is truthy.
TemplateResult<bool> flag(const Arguments& args, std::size_t i, const Expr& e) {
  TMPL_TRY_ASSIGN(const Value* v, given(args, i, e));
  return v != nullptr && truthy(*v);
}

// ---- text ----

TemplateResult<Value> f_lower(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  // The subject is printed first, so numbers, lists and maps are lowered as their text form.
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit_of(r)));
  return Value::of(ascii_lower(text));
}
TemplateResult<Value> f_upper(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit_of(r)));
  return Value::of(ascii_upper(text));
}
TemplateResult<Value> f_capitalize(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit_of(r)));
  if (text.empty()) return Value::of(text);
  // The first byte is uppercased and the rest lowercased, so "hELLO" becomes "Hello"; the split is
  // by byte, not by code point.
  return Value::of(ascii_upper(text.substr(0, 1)) + ascii_lower(text.substr(1)));
}
TemplateResult<Value> f_string(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit_of(r)));
  return Value::of(std::move(text));
}

TemplateResult<Value> f_trim(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit_of(r)));
  TMPL_TRY_ASSIGN(const Value* chars, given(args, 0, e));
  if (!chars || chars->j().is_null()) {
    // With no `chars`, or `chars` set to none, only ASCII whitespace is removed from both ends.
    return Value::of(std::string(trim_ascii_end(trim_ascii_start(text))));
  }
  TMPL_TRY_ASSIGN(std::string set_text, printed(*chars, limit_of(r)));
  // Both texts are split into code points so that a multibyte character in `chars` is stripped as
  // one unit rather than byte by byte.
  TMPL_TRY_ASSIGN(auto set_points, r.code_points_of(set_text));
  TMPL_TRY_ASSIGN(auto points, r.code_points_of(text));
  std::set<std::string_view> strip(set_points.begin(), set_points.end());
  std::size_t first = 0;
  // The kept range is [first, last); the second loop stops at `first`, so text made only of
  // stripped characters becomes empty. For example, trim("xy") on "xyaxy" keeps just "a".
  std::size_t last = points.size();
  while (first < last && strip.contains(points[first])) ++first;
  while (last > first && strip.contains(points[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) out.append(points[i]);
  return Value::of(std::move(out));
}

TemplateResult<Value> f_replace(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  std::size_t limit = limit_of(r);
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit));
  TMPL_TRY_ASSIGN(const Value* old_value, given(args, 0, e));
  TMPL_TRY_ASSIGN(const Value* new_value, given(args, 1, e));
  TMPL_TRY_ASSIGN(std::string old_text, printed(*old_value, limit));
  TMPL_TRY_ASSIGN(std::string new_text, printed(*new_value, limit));
  TMPL_TRY_ASSIGN(const Value* count_value, given(args, 2, e));
  // Without a count every occurrence is replaced.
  std::uint64_t count = std::numeric_limits<std::uint64_t>::max();
  if (count_value && !count_value->j().is_null()) {
    auto n = as_int64(count_value->j());
    if (!n) return expects(e, "an integer count", *count_value);
    // A negative count keeps the unlimited default, as Python's str.replace does with -1.
    if (*n >= 0) count = static_cast<std::uint64_t>(*n);
  }
  std::string out;
  auto add = [&](std::string_view part) { return append_capped(out, part, limit); };
  // Worked case: "ab" with old "" and new "-" gives "-a-b-"; with count 2 the loop adds "-" before
  // "a" and "b", then `done` is 2, so the final insert is skipped and the result is "-a-b".
  if (old_text.empty()) {
    // Python inserts the replacement before every code point and at the end.
    TMPL_TRY_ASSIGN(auto points, r.code_points_of(text));
    std::uint64_t done = 0;
    for (std::string_view point : points) {
      if (done++ < count) TMPL_TRY(add(new_text));
      TMPL_TRY(add(point));
    }
    if (done < count) TMPL_TRY(add(new_text));
    return Value::of(std::move(out));
  }
  std::size_t at = 0;
  // Each step copies the text before the match and then the replacement, and searching resumes
  // after the match; so "aaa" with old "aa" and new "b" gives "ba".
  for (std::uint64_t done = 0; done < count; ++done) {
    std::size_t found = find_text(text, old_text, at);
    if (found == std::string_view::npos) break;
    TMPL_TRY(add(std::string_view(text).substr(at, found - at)));
    TMPL_TRY(add(new_text));
    at = found + old_text.size();
  }
  // The tail after the last match, or the whole text when nothing matched, is always appended.
  TMPL_TRY(add(std::string_view(text).substr(at)));
  return Value::of(std::move(out));
}

TemplateResult<Value> f_indent(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  std::size_t limit = limit_of(r);
  TMPL_TRY_ASSIGN(std::string text, printed(v, limit));
  TMPL_TRY_ASSIGN(const Value* width, given(args, 0, e));
  // A width given as a string is used verbatim as the prefix; an integer means that many spaces,
  // with a negative value treated as zero.
  std::string indent = "    ";
  if (width && width->j().is_string()) {
    indent = width->j().get<std::string>();
  } else if (width) {
    auto n = as_int64(width->j());
    if (!n) return expects(e, "an integer or string width", *width);
    // The width is checked against the limit before assign, so a huge integer fails instead of
    // allocating a prefix larger than the output may be.
    if (static_cast<std::uint64_t>(std::max<std::int64_t>(*n, 0)) > limit) {
      return output_too_large(limit);
    }
    indent.assign(static_cast<std::size_t>(std::max<std::int64_t>(*n, 0)), ' ');
  }
  TMPL_TRY_ASSIGN(bool first, flag(args, 1, e));
  TMPL_TRY_ASSIGN(bool blank, flag(args, 2, e));
  std::string out;
  auto add = [&](std::string_view part) { return append_capped(out, part, limit); };
  // `first` also indents the first line; `blank` also indents empty lines. Otherwise only
  // non-empty lines after the first get the prefix.
  if (first) TMPL_TRY(add(indent));
  // Lines end as Python's splitlines sees them and are joined with "\n", as Jinja does.
  std::size_t start = 0;
  bool first_line = true;
  while (true) {
    // find_line_break returns the break's position and its length, so "\r\n" is skipped as one
    // break. Worked case: "a\r\n\r\nb" with width 2 gives "a\n\n  b", because the empty middle
    // line is not indented.
    auto [end, break_size] = find_line_break(text, start);
    std::string_view line = std::string_view(text).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (!first_line) {
      TMPL_TRY(add("\n"));
      if (blank || !line.empty()) TMPL_TRY(add(indent));
    }
    TMPL_TRY(add(line));
    first_line = false;
    // The last piece has no break after it; a text ending in a break therefore yields a final
    // empty line, which stays unindented unless `blank` is set.
    if (end == std::string::npos) break;
    start = end + break_size;
  }
  return Value::of(std::move(out));
}

// ---- values ----

TemplateResult<Value> f_default(Renderer&, const Expr& e, const Value& v, const Arguments& args) {
  // Slot 1 is `boolean`; slot 0, the default value, is returned as is rather than through given,
  // so it may be of any kind.
  TMPL_TRY_ASSIGN(bool boolean, flag(args, 1, e));
  // Without `boolean` only an undefined subject is replaced; with it, any falsy value such as 0,
  // "" or an empty list is replaced too. With no default given the result is "".
  if (v.is_undefined() || (boolean && !truthy(v))) {
    return args[0] ? *args[0] : Value::of("");
  }
  return v;
}

// Python's int(text): optional sign, digits with single underscores, surrounding spaces.
std::optional<std::int64_t> parse_int(std::string_view text, bool& overflow) {
  text = trim_ascii_end(trim_ascii_start(text));
  std::string digits;
  std::size_t i = 0;
  // Only a minus is copied into `digits`, because std::from_chars does not accept a leading '+'.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    if (text[0] == '-') digits.push_back('-');
    i = 1;
  }
  bool last_digit = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      last_digit = true;
    } else if (c == '_' && last_digit && i + 1 < text.size()) {
      last_digit = false;
    } else {
      return std::nullopt;
    }
  }
  // This rejects empty text, a lone sign and a trailing underscore.
  if (!last_digit) return std::nullopt;
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow is reported separately so that f_int raises an error instead of retrying the text as
  // a float.
  if (ec == std::errc::result_out_of_range) overflow = true;
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Python's float(text) for decimal forms, infinity and nan.
std::optional<double> parse_float(std::string_view text) {
  text = trim_ascii_end(trim_ascii_start(text));
  std::string clean;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An underscore is dropped only between two digits: "1_000.5" becomes "1000.5", while "1_.5"
    // and "_1" are rejected.
    if (text[i] == '_') {
      bool between =
          i > 0 && i + 1 < text.size() && std::isdigit(text[i - 1]) && std::isdigit(text[i + 1]);
      if (!between) return std::nullopt;
      continue;
    }
    clean.push_back(text[i]);
  }
  std::string_view body = clean;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  std::string lowered = ascii_lower(body);
  // The sign was removed above, so "-Infinity" yields negative infinity.
  if (lowered == "inf" || lowered == "infinity") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (lowered == "nan") return std::numeric_limits<double>::quiet_NaN();
  // Only text that starts with a digit or a dot reaches std::from_chars, so its own spellings of
  // infinity and nan are not accepted beyond the forms handled above.
  if (body.empty() || !(std::isdigit(body[0]) || body[0] == '.')) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Any trailing character, as in "1.5x", makes the whole text invalid.
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // std::from_chars reports both overflow and underflow as out of range; a negative exponent
    // marks underflow, so "1e-999" gives 0.0 and "1e999" gives infinity.
    value = lowered.find("e-") != std::string::npos ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

TemplateResult<Value> int_from_double(double d, const Value& fallback) {
  // NaN and infinity fall back to the default rather than raising an error.
  if (std::isnan(d) || std::isinf(d)) return fallback;
  double truncated = std::trunc(d);
  // Both bounds are powers of two that a double holds exactly, so every truncated value inside
  // [-2^63, 2^63) converts without overflow; 3.9 gives 3 and -3.9 gives -3.
  if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) {
    return invalid_operation("integer overflow");
  }
  return Value::of(static_cast<std::int64_t>(truncated));
}

TemplateResult<Value> f_int(Renderer&, const Expr& e, const Value& v, const Arguments& args) {
  TMPL_TRY_ASSIGN(const Value* def, given(args, 0, e));
  Value fallback = def ? *def : Value::of(0);
  if (!v.is_json()) return fallback;
  const Json& j = v.j();
  if (j.is_number_integer()) {
    // An integer that as_int64 cannot hold is an error rather than the fallback.
    if (!as_int64(j)) return invalid_operation("integer overflow");
    return v;
  }
  if (j.is_boolean()) return Value::of(j.get<bool>() ? 1 : 0);
  if (j.is_number_float()) return int_from_double(j.get<double>(), fallback);
  if (!j.is_string()) return fallback;
  bool overflow = false;
  const auto& text = j.get_ref<const std::string&>();
  // Integer text is tried before float text, so "12" gives 12 exactly, while "1.9" gives 1 and
  // "1e3" gives 1000 through parse_float.
  if (auto n = parse_int(text, overflow)) return Value::of(*n);
  // Integer text that overflows is an error here and is not retried as a float.
  if (overflow) return invalid_operation("integer overflow");
  if (auto d = parse_float(text)) return int_from_double(*d, fallback);
  return fallback;
}

TemplateResult<Value> f_float(Renderer&, const Expr& e, const Value& v, const Arguments& args) {
  TMPL_TRY_ASSIGN(const Value* def, given(args, 0, e));
  Value fallback = def ? *def : Value::of(0.0);
  if (!v.is_json()) return fallback;
  const Json& j = v.j();
  // Every JSON number, including a large unsigned one, converts to double; integers above 2^53 may
  // lose precision.
  if (j.is_number()) return Value::of(j.get<double>());
  if (j.is_boolean()) return Value::of(j.get<bool>() ? 1.0 : 0.0);
  if (j.is_string()) {
    if (auto d = parse_float(j.get_ref<const std::string&>())) return Value::of(*d);
  }
  return fallback;
}

TemplateResult<Value> f_abs(Renderer&, const Expr& e, const Value& v, const Arguments&) {
  if (!v.is_json() || !v.j().is_number()) return expects(e, "a number", v);
  const Json& j = v.j();
  if (j.is_number_float()) return Value::of(std::fabs(j.get<double>()));
  // An unsigned value is already non-negative and is returned unchanged.
  if (j.is_number_unsigned()) return v;
  std::int64_t n = j.get<std::int64_t>();
  // Negating the smallest int64 would overflow, so it is rejected.
  if (n == std::numeric_limits<std::int64_t>::min()) {
    return invalid_operation("integer overflow");
  }
  return Value::of(n < 0 ? -n : n);
}

// Walks arrays and the values of objects depth-first and returns the first NaN or infinity found,
// since JSON has no way to write them.
std::optional<double> find_non_finite(const Json& j) {
  if (j.is_number_float() && !std::isfinite(j.get<double>())) return j.get<double>();
  if (j.is_array() || j.is_object()) {
    for (const Json& item : j) {
      if (auto found = find_non_finite(item)) return found;
    }
  }
  return std::nullopt;
}

TemplateResult<Value> f_tojson(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  std::size_t limit = limit_of(r);
  if (!v.is_json()) return expects(e, "data", v);
  if (auto bad = find_non_finite(v.j())) {
    return invalid_operation(fmt::format("cannot write {} as JSON", format_float(*bad)));
  }
  TMPL_TRY_ASSIGN(const Value* indent_value, given(args, 0, e));
  // With no indent, -1 makes dump write compact single-line JSON; a given indent is clamped to
  // 0..64 spaces.
  int indent = -1;
  if (indent_value && !indent_value->j().is_null()) {
    auto n = as_int64(indent_value->j());
    if (!n) return expects(e, "an integer indent", *indent_value);
    indent = static_cast<int>(std::clamp<std::int64_t>(*n, 0, 64));
  }
  // The size bound is checked before dumping, so an oversized value fails without building the
  // full text.
  if (printed_size_bound(v.j(), limit) > limit) return output_too_large(limit);
  std::string text;
  try {
    // The strict error handler throws on invalid UTF-8 in strings, which is turned into a template
    // error below.
    text = v.j().dump(indent, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return invalid_operation("string is not valid UTF-8");
  }
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\'':
        out += "\\u0027";
        break;
      default:
        out.push_back(c);
    }
  }
  // Each escape grows one byte into six, so the size is checked again after escaping.
  if (out.size() > limit) return output_too_large(limit);
  return Value::of(std::move(out));
}

// ---- containers ----

TemplateResult<Value> f_length(Renderer&, const Expr& e, const Value& v, const Arguments&) {
  // Strings are counted by code point, not by byte, so "é" has length 1; text that is not valid
  // UTF-8 is an error.
  if (v.is_json() && v.j().is_string()) {
    const std::string& text = v.j().get_ref<const std::string&>();
    if (!is_valid_utf8(text)) return invalid_operation("string is not valid UTF-8");
    return Value::of(static_cast<std::int64_t>(count_code_points(text)));
  }
  if (v.is_json() && (v.j().is_array() || v.j().is_object())) {
    // Arrays count elements and maps count keys.
    return Value::of(static_cast<std::int64_t>(v.j().size()));
  }
  return expects(e, "a string, list or map", v);
}

TemplateResult<Value> pick(Renderer& r, const Expr& e, const Value& v, bool first) {
  TMPL_TRY_ASSIGN(std::vector<Value> items, r.items_of(v));
  // An empty sequence gives an undefined value that carries the expression's origin and line, so a
  // later `default` can replace it.
  if (items.empty()) return Value::undefined(e.origin, e.line);
  return first ? items.front() : items.back();
}
TemplateResult<Value> f_first(Renderer& r, const Expr& e, const Value& v, const Arguments&) {
  return pick(r, e, v, true);
}
TemplateResult<Value> f_last(Renderer& r, const Expr& e, const Value& v, const Arguments&) {
  return pick(r, e, v, false);
}

TemplateResult<Value> f_join(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  std::size_t limit = limit_of(r);
  TMPL_TRY_ASSIGN(std::vector<Value> items, r.items_of(v));
  TMPL_TRY_ASSIGN(const Value* separator_value, given(args, 0, e));
  // The separator defaults to empty, so `join` without arguments concatenates the printed items.
  std::string separator;
  if (separator_value) {
    TMPL_TRY_ASSIGN(separator, printed(*separator_value, limit));
  }
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) TMPL_TRY(append_capped(out, separator, limit));
    TMPL_TRY(append_printed(out, items[i], limit));
  }
  return Value::of(std::move(out));
}

TemplateResult<Value> to_list(const std::vector<Value>& items) {
  Json list = Json::array();
  for (const Value& item : items) list.push_back(item.j());
  return Value::of(std::move(list));
}

TemplateResult<Value> f_list(Renderer& r, const Expr&, const Value& v, const Arguments&) {
  // An array is returned unchanged; any other subject goes through items_of, the same element
  // source that join, first and sort use.
  if (v.is_json() && v.j().is_array()) return v;
  TMPL_TRY_ASSIGN(std::vector<Value> items, r.items_of(v));
  return to_list(items);
}

TemplateResult<Value> f_items(Renderer&, const Expr& e, const Value& v, const Arguments&) {
  if (!v.is_json() || !v.j().is_object()) return expects(e, "a map", v);
  Json list = Json::array();
  for (auto it = v.j().begin(); it != v.j().end(); ++it) {
    // Each entry becomes a two-element [key, value] list, in the map's iteration order.
    list.push_back(Json::array({it.key(), it.value()}));
  }
  return Value::of(std::move(list));
}

TemplateResult<Value> f_reverse(Renderer& r, const Expr& e, const Value& v, const Arguments&) {
  if (v.is_json() && v.j().is_string()) {
    // Strings are reversed by code point, so multibyte characters stay intact.
    TMPL_TRY_ASSIGN(auto points, r.code_points_of(v.j().get_ref<const std::string&>()));
    std::string out;
    for (auto it = points.rbegin(); it != points.rend(); ++it) out.append(*it);
    return Value::of(std::move(out));
  }
  if (v.is_json() && v.j().is_array()) {
    // One unit of work is charged per element before the copy is made.
    TMPL_TRY(r.spend(v.j().size()));
    Json list = Json::array();
    for (auto it = v.j().rbegin(); it != v.j().rend(); ++it) list.push_back(*it);
    return Value::of(std::move(list));
  }
  return expects(e, "a string or list", v);
}

// A stable merge sort whose comparison may fail (mixed kinds cannot be ordered). Each pass looks
// at the stop request.
TemplateResult<void> merge_sort(Renderer& r, std::vector<std::pair<Json, Value>>& items,
                                bool descending) {
  // Bottom-up merge: runs of `width` are merged pairwise and the width doubles, so 5 items take
  // passes of width 1, 2 and 4.
  std::size_t n = items.size();
  std::vector<std::pair<Json, Value>> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    TMPL_TRY(r.spend());
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n);
      std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t a = lo;
      std::size_t b = mid;
      std::size_t out = lo;
      while (a < mid && b < hi) {
        // A failed comparison, for example between kinds that cannot be ordered, aborts the whole
        // sort.
        TMPL_TRY_ASSIGN(std::partial_ordering order, json_compare(items[b].first, items[a].first));
        // b is taken only when it orders strictly before a, so equal keys keep their input order
        // in both directions, which makes the sort stable.
        bool take_b = descending ? order > 0 : order < 0;
        buffer[out++] = std::move(take_b ? items[b++] : items[a++]);
      }
      while (a < mid) buffer[out++] = std::move(items[a++]);
      while (b < hi) buffer[out++] = std::move(items[b++]);
    }
    // Every pass writes all n slots of `buffer`, so after the swap `items` holds the merged runs
    // and the old contents are fully overwritten by the next pass.
    items.swap(buffer);
  }
  return {};
}

TemplateResult<Value> f_sort(Renderer& r, const Expr& e, const Value& v, const Arguments& args) {
  TMPL_TRY_ASSIGN(std::vector<Value> items, r.items_of(v));
  TMPL_TRY_ASSIGN(bool descending, flag(args, 0, e));
  // `case_sensitive` defaults to false because an absent flag reads as false, so strings are
  // compared lowercased.
  TMPL_TRY_ASSIGN(bool case_sensitive, flag(args, 1, e));
  std::vector<std::pair<Json, Value>> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) {
    Json key = item.j();
    // Only the sort key is lowered; the output keeps the original items, so ["b", "A", "a"]
    // becomes ["A", "a", "b"], with "A" before "a" by stability.
    if (!case_sensitive && key.is_string()) key = ascii_lower(key.get<std::string>());
    keyed.emplace_back(std::move(key), std::move(item));
  }
  TMPL_TRY(merge_sort(r, keyed, descending));
  Json list = Json::array();
  for (auto& [key, item] : keyed) list.push_back(item.j());
  return Value::of(std::move(list));
}

// Each entry gives a name, its parameter names in positional order, a count and the function;
// entries that share a function, such as `d` and `default` or `count` and `length`, behave the
// same.
const std::array k_filters{
    Builtin{"lower", {}, 0, f_lower},
    Builtin{"upper", {}, 0, f_upper},
    Builtin{"capitalize", {}, 0, f_capitalize},
    Builtin{"trim", {"chars"}, 0, f_trim},
    Builtin{"replace", {"old", "new", "count"}, 2, f_replace},
    Builtin{"indent", {"width", "first", "blank"}, 0, f_indent},
    Builtin{"string", {}, 0, f_string},
    Builtin{"default", {"default_value", "boolean"}, 0, f_default, true},
    Builtin{"d", {"default_value", "boolean"}, 0, f_default, true},
    Builtin{"int", {"default"}, 0, f_int},
    Builtin{"float", {"default"}, 0, f_float},
    Builtin{"abs", {}, 0, f_abs},
    Builtin{"tojson", {"indent"}, 0, f_tojson},
    Builtin{"length", {}, 0, f_length},
    Builtin{"count", {}, 0, f_length},
    Builtin{"first", {}, 0, f_first},
    Builtin{"last", {}, 0, f_last},
    Builtin{"join", {"d"}, 0, f_join},
    Builtin{"list", {}, 0, f_list},
    Builtin{"items", {}, 0, f_items},
    Builtin{"reverse", {}, 0, f_reverse},
    Builtin{"sort", {"reverse", "case_sensitive"}, 0, f_sort},
};

}  // namespace

// The span views the static table, so it stays valid for the life of the program.
std::span<const Builtin> filter_table() { return k_filters; }

}  // namespace tessaly::tmpl::detail

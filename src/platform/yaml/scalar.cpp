/*
 * Decides what a scalar's text means to YAML: null, boolean, integer, float or plain text.
 * resolve_plain runs a fixed chain of tests: null words, then booleans, then integers, then the
 * special float words, then float syntax. The first test that matches sets the Scalar's kind and
 * value, and the kind stays Text when none matches. resolve_scalar puts a standard tag's single
 * test in place of that chain, and records a mismatch when the text does not fit. describe and
 * format_float turn a resolved Scalar back into text for messages and for writing.
 */
#include "platform/yaml/scalar.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/yaml/read_error.h"

namespace tessaly::yaml {

namespace {

// Any radix other than 2, 8 or 10 is treated as hexadecimal, in either letter case.
bool is_digit_of(char c, int radix) {
  switch (radix) {
    case 2:
      return c == '0' || c == '1';
    case 8:
      return c >= '0' && c <= '7';
    case 10:
      return c >= '0' && c <= '9';
    default:
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
}

// An empty run of digits is rejected, so "0x" followed by nothing, or a bare sign, is not an
// integer.
bool all_digits(std::string_view text, int radix) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (!is_digit_of(c, radix)) {
      return false;
    }
  }
  return true;
}

// Integers: an optional sign, then decimal digits without a leading zero, or 0x/0o/0b and
// digits of that radix. Sets `scalar` and returns true when `text` has this form.
bool parse_integer(std::string_view text, Scalar& scalar) {
  // The sign is stripped before the radix prefix is checked, so "-0x1F" is read as negative 31.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int radix = 10;
  // The prefix needs at least one character after it, because of the size > 2 test. "0x" alone
  // falls to the leading-zero branch and is rejected, as is "007".
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    radix = text[1] == 'x' ? 16 : (text[1] == 'o' ? 8 : 2);
    text.remove_prefix(2);
  } else if (text.size() > 1 && text[0] == '0') {
    return false;
  }
  if (!all_digits(text, radix)) {
    return false;
  }
  std::uint64_t magnitude = 0;
  // from_chars reports result_out_of_range when the magnitude needs more than 64 bits. Such a text
  // is still an integer in form, so it becomes BigInteger rather than text.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, radix);
  (void)ptr;
  // 2^63 is the largest magnitude a negative int64 can hold. "-9223372036854775808" gives exactly
  // this value and maps to int64 min, because negating it as an int64 would overflow. One more and
  // the text becomes BigInteger.
  constexpr std::uint64_t k_min_magnitude = std::uint64_t{1} << 63;
  if (ec != std::errc() || (negative && magnitude > k_min_magnitude)) {
    scalar.kind = Scalar::Kind::BigInteger;
    return true;
  }
  // "-0" takes this branch and gives Signed 0, while "0" and "+0" give Unsigned 0.
  if (negative) {
    scalar.kind = Scalar::Kind::Signed;
    scalar.signed_value = magnitude == k_min_magnitude ? std::numeric_limits<std::int64_t>::min()
                                                       : -static_cast<std::int64_t>(magnitude);
  } else {
    scalar.kind = Scalar::Kind::Unsigned;
    scalar.unsigned_value = magnitude;
  }
  return true;
}

// [+-]?(digits(.digits*)?|.digits)([eE][+-]?digits)? with a "." or an exponent.
bool is_float_form(std::string_view text) {
  // Scans one optional sign, the whole digits, an optional fraction and an optional exponent, and
  // then requires the scan to have reached the end of the text.
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    return i - start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  bool marked = false;
  const std::size_t whole = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    marked = true;
    // "." alone is rejected, but "1." and ".5" both pass, since one side of the point may be
    // empty.
    if (digits() == 0 && whole == 0) {
      return false;
    }
  } else if (whole == 0) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    marked = true;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    // An exponent marker needs digits after it, so "1e" and "1e+" are not floats.
    if (digits() == 0) {
      return false;
    }
  }
  // Digits alone, as in "12", are left to the integer test. A "." or an exponent must be present,
  // and nothing may trail.
  return marked && i == text.size();
}

bool parse_special_float(std::string_view text, double& value) {
  std::string_view body = text;
  double sign = 1;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    sign = body.front() == '-' ? -1 : 1;
    body.remove_prefix(1);
  }
  // The sign is honoured only for infinity, so "-.inf" gives negative infinity.
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    value = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Converts a text of float form (or of integer form, for !!float); BigFloat on overflow.
void convert_float(std::string_view text, Scalar& scalar) {
  // The sign is noted before any '+' is dropped, so that an underflow keeps it. from_chars for
  // double does not accept a leading '+', which is why the '+' is removed.
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  // A value too large and a value too small both come back as out of range. A negative exponent is
  // taken as underflow and becomes a signed zero: "1e-400" gives 0.0 and "-1e-400" gives -0.0. Any
  // other out-of-range text, such as "1e400", becomes BigFloat.
  if (ec == std::errc::result_out_of_range) {
    const bool underflow =
        text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos;
    if (!underflow) {
      scalar.kind = Scalar::Kind::BigFloat;
      return;
    }
    value = negative ? -0.0 : 0.0;
  }
  scalar.kind = Scalar::Kind::Float;
  scalar.float_value = value;
}

// Null words, booleans and numbers all start with one of these: most texts are known at once.
bool may_start_other(char c) {
  // A quick filter: a text whose first character is not listed here cannot be a null, a boolean or
  // a number. Such a text is returned as Text without running any parser.
  switch (c) {
    case '~':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case '+':
    case '-':
    case '.':
      return true;
    default:
      return c >= '0' && c <= '9';
  }
}

}  // namespace

bool is_null_word(std::string_view text) {
  // The empty text counts as null, matching a plain scalar that has no content.
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

bool parse_bool_word(std::string_view text, bool& value) {
  if (text == "true" || text == "True" || text == "TRUE") {
    value = true;
    return true;
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    value = false;
    return true;
  }
  return false;
}

Scalar resolve_plain(std::string_view text) {
  Scalar scalar;
  // An empty text passes this filter and goes on to is_null_word, which resolves it to Null.
  if (!text.empty() && !may_start_other(text.front())) {
    return scalar;
  }
  if (is_null_word(text)) {
    scalar.kind = Scalar::Kind::Null;
  } else if (parse_bool_word(text, scalar.boolean)) {
    scalar.kind = Scalar::Kind::Bool;
  } else if (parse_integer(text, scalar)) {
    // kind set
  } else if (parse_special_float(text, scalar.float_value)) {
    scalar.kind = Scalar::Kind::Float;
  } else if (is_float_form(text)) {
    convert_float(text, scalar);
  }
  return scalar;
}

Resolved resolve_scalar(std::string_view text, std::string_view tag, ScalarStyle style) {
  Resolved out;
  // Under !!null an empty text is reported as a mismatch. Only the four words "~", "null", "Null"
  // and "NULL" are accepted.
  if (tag == k_tag_null) {
    if (text.empty() || !is_null_word(text)) {
      out.mismatch = "null";
    } else {
      out.scalar.kind = Scalar::Kind::Null;
    }
  } else if (tag == k_tag_bool) {
    if (parse_bool_word(text, out.scalar.boolean)) {
      out.scalar.kind = Scalar::Kind::Bool;
    } else {
      out.mismatch = "a boolean";
    }
  } else if (tag == k_tag_int) {
    // An integer too wide for 64 bits cannot satisfy !!int, so BigInteger is reported as a
    // mismatch. The scalar is reset to Text.
    if (!parse_integer(text, out.scalar) || out.scalar.kind == Scalar::Kind::BigInteger) {
      out.scalar = Scalar{};
      out.mismatch = "an integer";
    }
  } else if (tag == k_tag_float) {
    Scalar probe;
    if (parse_special_float(text, out.scalar.float_value)) {
      out.scalar.kind = Scalar::Kind::Float;
    } else if (is_float_form(text) || parse_integer(text, probe)) {
      convert_float(text, out.scalar);
      // BigFloat fails here: a tagged float must fit in a double.
      if (out.scalar.kind != Scalar::Kind::Float) {
        out.scalar = Scalar{};
        out.mismatch = "a float";
      }
    } else {
      out.mismatch = "a float";
    }
  } else if (tag != k_tag_str && style == ScalarStyle::Plain) {
    out.scalar = resolve_plain(text);
  }
  return out;
}

std::string describe(const Scalar& scalar, std::string_view text, Shown shown) {
  if (shown == Shown::Kind) {
    // BigInteger, BigFloat and Text all fall to "string", because they are kept as text.
    switch (scalar.kind) {
      case Scalar::Kind::Null:
        return "unit value";
      case Scalar::Kind::Bool:
        return "boolean";
      case Scalar::Kind::Unsigned:
      case Scalar::Kind::Signed:
        return "integer";
      case Scalar::Kind::Float:
        return "floating point";
      default:
        return "string";
    }
  }
  switch (scalar.kind) {
    case Scalar::Kind::Null:
      return "unit value";
    case Scalar::Kind::Bool:
      return fmt::format("boolean `{}`", scalar.boolean);
    case Scalar::Kind::Unsigned:
      return fmt::format("integer `{}`", scalar.unsigned_value);
    case Scalar::Kind::Signed:
      return fmt::format("integer `{}`", scalar.signed_value);
    case Scalar::Kind::Float: {
      const double v = scalar.float_value;
      if (std::isnan(v)) {
        return "floating point `NaN`";
      }
      if (std::isinf(v)) {
        // NaN and the infinities get fixed words here, instead of format_float's ".nan" and ".inf"
        // forms.
        return v > 0 ? "floating point `inf`" : "floating point `-inf`";
      }
      return fmt::format("floating point `{}`", format_float(v));
    }
    default:
      return "string " + debug_quote(text);
  }
}

std::string format_float(double value) {
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? ".inf" : "-.inf";
  }
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back to the same double. 64
  // bytes is more than any double needs.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  std::string text(buffer, end);
  // "1e+100" -> "1e100", "1e-05" -> "1e-5".
  const std::size_t e = text.find('e');
  // A '+' in the exponent is dropped and leading zeros are trimmed, but a '-' is kept: "1e-05"
  // becomes "1e-5". At least one exponent digit remains.
  if (e != std::string::npos) {
    std::string exponent = text.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      if (exponent[0] == '-') {
        sign = "-";
      }
      exponent.erase(0, 1);
    }
    while (exponent.size() > 1 && exponent[0] == '0') {
      exponent.erase(0, 1);
    }
    text = text.substr(0, e + 1) + sign + exponent;
  } else if (text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

bool plain_reads_as_other(std::string_view text) {
  // BigInteger and BigFloat count as reading as something else. Text that would resolve to either
  // must therefore be quoted to stay a string.
  return resolve_plain(text).kind != Scalar::Kind::Text;
}

}  // namespace tessaly::yaml

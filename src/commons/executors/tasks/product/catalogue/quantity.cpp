/*
 * Validates Kubernetes resource quantities as text, without converting them to numbers.
 * check_quantity scans an optional sign, then either a decimal mantissa with an optional exponent
 * or a nan/inf word, then at most one suffix. It rejects the text unless the scan used up every
 * byte and the magnitude is below 2^96. read_resource_quantity first turns the YAML node into text
 * through quantity_text. That step keeps quoted scalars as written and reprints plain numbers as
 * decimal text, so the check sees the number the YAML author meant.
 */
#include "commons/executors/tasks/product/catalogue/quantity.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tessaly::catalogue {

namespace {

// A compiler extension type, and `__extension__` keeps pedantic builds quiet about it. It holds
// integers that overflow 64 bits.
__extension__ using Uint128 = unsigned __int128;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` must already be lower case, because only the text's ASCII letters are folded; this lets
// "NaN" and "INF" match. Requires at <= text.size(), otherwise the unsigned subtraction wraps.
bool starts_with_folded(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower_ascii(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}

// 2^96, the bound of a decimal with a 96-bit integer mantissa.
constexpr std::string_view k_two_pow_96 = "79228162514264337593543950336";

// Whether the number with the significant digits `digits` (no leading zero) whose integer part
// holds `integer_length` of them (may exceed their count, or be zero or negative) is below 2^96.
bool below_two_pow_96(std::string_view digits, std::int64_t integer_length) {
  // The bound has 29 digits. Digits "8" with integer_length 29 (8e28) compare '8' against '7' and
  // give false. Digits "7922816251426433759354395033" with integer_length 29 are padded with '0'
  // against the final '6' and give true.
  const auto bound_length = static_cast<std::int64_t>(k_two_pow_96.size());
  // Empty digits mean the value is zero. An integer_length under 29 means fewer integer digits
  // than 2^96, and this includes values like 0.005, where it is negative.
  if (digits.empty() || integer_length < bound_length) {
    return true;
  }
  if (integer_length > bound_length) {
    return false;
  }
  // If all 29 digits equal the bound, the value is at least 2^96 whatever fraction follows, so the
  // loop's end returns false.
  for (std::size_t i = 0; i < k_two_pow_96.size(); ++i) {
    const char d = i < digits.size() ? digits[i] : '0';
    if (d != k_two_pow_96[i]) {
      return d < k_two_pow_96[i];
    }
  }
  return false;
}

// Zero stays the kind when neither a mantissa nor a non-finite word was scanned, and such a Number
// is never judged by magnitude.
struct Number {
  enum class Kind : std::uint8_t { Digits, NotFinite, Zero } kind = Kind::Zero;
  std::string digits;               // integer then fraction digits, leading zeros stripped
  std::int64_t integer_length = 0;  // digits before the point, after stripping
};

// Any exponent this large already settles the 2^96 comparison, and capping it keeps exponent * 10
// well inside int64 for long exponent strings.
constexpr std::int64_t k_exponent_cap = std::int64_t{1} << 40;

// Step 2a at `i`: sign, mantissa, exponent. None when no mantissa starts there; a failure text
// when an exponent opens without digits.
std::optional<Number> scan_decimal(std::string_view text, std::size_t& i, bool& broken) {
  // The scan uses the copy `j`, so `i` moves only when a number is accepted. On a none result the
  // caller still looks for words and suffixes at the same spot.
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
    ++j;
  }
  const std::size_t int_start = j;
  while (j < text.size() && is_ascii_digit(text[j])) {
    ++j;
  }
  const std::string_view whole = text.substr(int_start, j - int_start);
  std::string_view fraction;
  if (j < text.size() && text[j] == '.') {
    const std::size_t frac_start = j + 1;
    std::size_t k = frac_start;
    while (k < text.size() && is_ascii_digit(text[k])) {
      ++k;
    }
    // A "." with no digit on either side is not a mantissa, while "5." and ".5" are, with an empty
    // fraction or an empty whole part.
    if (whole.empty() && k == frac_start) {
      return std::nullopt;
    }
    fraction = text.substr(frac_start, k - frac_start);
    j = k;
  } else if (whole.empty()) {
    return std::nullopt;
  }
  std::int64_t exponent = 0;
  // An 'e' or 'E' followed by no digit sets `broken`, so text such as "1E" is rejected as a whole
  // and "E" is not tried as a suffix.
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    ++j;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negative = text[j] == '-';
      ++j;
    }
    const std::size_t exp_start = j;
    while (j < text.size() && is_ascii_digit(text[j])) {
      exponent = std::min(exponent * 10 + (text[j] - '0'), k_exponent_cap);
      ++j;
    }
    if (j == exp_start) {
      broken = true;
      return std::nullopt;
    }
    if (negative) {
      exponent = -exponent;
    }
  }
  i = j;
  Number number;
  number.kind = Number::Kind::Digits;
  number.digits.append(whole);
  number.digits.append(fraction);
  // For "12.5e3" the whole part is "12", the fraction "5" and the exponent 3, giving digits "125"
  // and integer_length 2+3=5, which is 12500.
  number.integer_length = static_cast<std::int64_t>(whole.size()) + exponent;
  // Stripping leading zeros moves the point left. "0.05" has digits "005" and integer_length 1;
  // removing two zeros gives digits "5" and integer_length -1. All-zero input such as "000" leaves
  // empty digits.
  const std::size_t zeros = number.digits.find_first_not_of('0');
  const std::size_t stripped = zeros == std::string::npos ? number.digits.size() : zeros;
  number.digits.erase(0, stripped);
  number.integer_length -= static_cast<std::int64_t>(stripped);
  return number;
}

// The first prefix that matches is consumed, so "Mi" must come before "M". The match is
// case-sensitive, so "m" (milli) and "M" stay distinct.
constexpr std::array<std::string_view, 15> k_suffixes{"Ki", "Mi", "Gi", "Ti", "Pi", "Ei", "n", "u",
                                                      "m",  "k",  "M",  "G",  "T",  "P",  "E"};

// A plain integer beyond 64 bits: its magnitude when it fits 128 bits (127 for a negative one),
// else none. `text` has the integer form of the resolver.
std::optional<Uint128> wide_integer(std::string_view text, bool& negative, int& radix) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  radix = 10;
  // The radix prefix is recognised only when at least one character follows it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o' || text[1] == 'b')) {
    radix = text[1] == 'x' ? 16 : (text[1] == 'o' ? 8 : 2);
    text.remove_prefix(2);
  }
  constexpr auto k_max = std::numeric_limits<Uint128>::max();
  Uint128 value = 0;
  for (const char c : text) {
    // Letters map to 10 and up with no check against the radix. This relies on `text` being an
    // integer the YAML resolver accepted.
    const int digit = is_ascii_digit(c) ? c - '0' : lower_ascii(c) - 'a' + 10;
    // value*radix + digit stays within the maximum exactly when value <= (max - digit)/radix in
    // integer division, so anything past 2^128-1 returns none before it overflows.
    if (value > (k_max - static_cast<unsigned>(digit)) / static_cast<unsigned>(radix)) {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
  }
  // A negative magnitude may reach 2^127, the most negative 128-bit value, but no further.
  if (negative && value > (static_cast<Uint128>(1) << 127)) {
    return std::nullopt;
  }
  return value;
}

std::string decimal_text(Uint128 value, bool negative) {
  std::string out;
  // A do-while loop, so a value of zero still yields "0".
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  return negative ? "-" + out : out;
}

// The shortest digits that read back as `value`, written without an exponent (1e3 → "1000",
// 1.5e-3 → "0.0015"); "inf", "-inf", "NaN".
std::string fixed_text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  std::array<char, 64> buffer{};
  // Scientific to_chars with no precision gives the shortest digits that round-trip. For example,
  // 1.5e-3 prints as "1.5e-03", which gives digits "15", exponent -3 and point -2, so the result
  // is "0." + "00" + "15". 1e3 prints as "1e+03", giving digits "1" and point 4, so the result is
  // "1000".
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::scientific);
  (void)ec;
  const std::string_view text(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (is_ascii_digit(c)) {
      digits.push_back(c);
    }
  }
  int exponent = 0;
  const std::string_view exp_text = text.substr(e + 1);
  // from_chars for integers does not accept '+', so a leading '+' is skipped; a '-' is parsed as
  // the sign.
  std::from_chars(exp_text.data() + (exp_text.front() == '+' ? 1 : 0),
                  exp_text.data() + exp_text.size(), exponent);
  // The point stands after `point` digits.
  const int point = exponent + 1;
  std::string out = text.front() == '-' ? "-" : "";
  if (point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// The text of a quantity node: quoted scalars as written, plain ones by their YAML meaning.
yaml::Read<std::string> quantity_text(yaml::Reader& reader, yaml::Node node) {
  const auto wrong_type = [&](const std::string& description) {
    return tl::unexpected(reader.error_at(node, yaml::invalid_type(description, "Quantity")));
  };
  // Sequences and mappings are reported by their kind, with tags ignored.
  if (!reader.is_scalar(node)) {
    return wrong_type(reader.describe(node, yaml::Reader::Tags::Ignore));
  }
  TRY_ASSIGN(const yaml::Scalar scalar, reader.stamp(yaml::read_scalar(reader, node), node));
  const std::string_view text = reader.value(node);
  // Null and Bool (for example "~" or "true") are not quantities. Integers are reprinted in
  // decimal, so 0x10 becomes "16".
  switch (scalar.kind) {
    case yaml::Scalar::Kind::Null:
    case yaml::Scalar::Kind::Bool:
      return wrong_type(reader.describe(node));
    case yaml::Scalar::Kind::Unsigned:
      return std::to_string(scalar.unsigned_value);
    case yaml::Scalar::Kind::Signed:
      return std::to_string(scalar.signed_value);
    case yaml::Scalar::Kind::Float:
      return fixed_text(scalar.float_value);
    case yaml::Scalar::Kind::BigInteger: {
      bool negative = false;
      int radix = 10;
      // A BigInteger that fits 128 bits is rejected as an integer and shown by its decimal value.
      // Beyond 128 bits, non-decimal text is kept as written, and decimal text goes through a
      // double.
      if (const auto value = wide_integer(text, negative, radix)) {
        return wrong_type(fmt::format("integer `{}`", decimal_text(*value, negative)));
      }
      if (radix != 10) {
        return std::string(text);
      }
      double value = 0;
      // from_chars for doubles also rejects a leading '+'.
      const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
      const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // On out_of_range, from_chars leaves `value` untouched, so the signed infinity is set here.
      // For example, a 400-digit integer becomes "inf", which check_quantity then rejects as a
      // decimal failure.
      if (parsed.ec == std::errc::result_out_of_range) {
        value = negative ? -std::numeric_limits<double>::infinity()
                         : std::numeric_limits<double>::infinity();
      }
      return fixed_text(value);
    }
    // Other kinds, such as quoted strings, keep their source text exactly.
    default:
      return std::string(text);
  }
}

}  // namespace

yaml::Read<Quantity> read_resource_quantity(yaml::Reader& reader, yaml::Node node,
                                            std::string_view field) {
  TRY_ASSIGN(const yaml::Node resolved, reader.resolve(node));
  TRY_ASSIGN(std::string text, quantity_text(reader, resolved));
  // This has its own message because check_quantity accepts "": position 0 already equals the
  // size, and the kind stays Zero.
  if (text.empty()) {
    return tl::unexpected(
        reader.error_at(resolved, fmt::format("resources.{} must not be empty", field)));
  }
  if (const auto reason = check_quantity(text)) {
    return tl::unexpected(reader.error_at(
        resolved, fmt::format("invalid resources.{} quantity '{}': {}", field, text, *reason)));
  }
  return text;
}

std::optional<std::string_view> check_quantity(std::string_view text) {
  std::size_t i = 0;
  // At most one leading sign is consumed here, before the mantissa scan.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  Number number;
  bool broken = false;
  if (std::optional<Number> decimal = scan_decimal(text, i, broken)) {
    number = std::move(*decimal);
  } else if (broken) {
    return k_quantity_parsing_failed;
  } else {
    // "infinity" is tried before "inf" so the longer word is consumed whole rather than leaving
    // "inity". "+inf" passes the grammar and is rejected below as not finite.
    for (const std::string_view word : {"nan", "infinity", "inf"}) {
      if (starts_with_folded(text, i, word)) {
        number.kind = Number::Kind::NotFinite;
        i += word.size();
        break;
      }
    }
  }
  // At most one suffix is taken, and this happens even with no number before it, so "Mi" is
  // consumed.
  for (const std::string_view suffix : k_suffixes) {
    if (text.substr(i).starts_with(suffix)) {
      i += suffix.size();
      break;
    }
  }
  // Any leftover text fails the grammar, for example "12 Gi" or "1.5Kib".
  if (i != text.size()) {
    return k_quantity_parsing_failed;
  }
  // Magnitude is judged only after the grammar check, so "inf" fails as a decimal, not as a
  // quantity.
  if (number.kind == Number::Kind::NotFinite ||
      (number.kind == Number::Kind::Digits &&
       !below_two_pow_96(number.digits, number.integer_length))) {
    return k_decimal_parsing_failed;
  }
  return std::nullopt;
}

}  // namespace tessaly::catalogue

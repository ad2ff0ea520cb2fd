/*
 * Turns expression source into tokens one at a time. next() skips whitespace and // comments, then
 * hands digits to number(), quotes and r/b-prefixed quotes to quoted(), which calls escape() for
 * backslash sequences, and reads identifiers, keywords and operators itself. All of these share
 * the read position m_pos, which each successful call leaves just past the token it returned.
 * Errors go through fail(), which prefixes the line and column that position() computes for the
 * token's offset.
 */
#include "platform/cel/lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "support/text.h"

namespace tessaly::cel {
namespace {

// Words in this list still lex as Ident tokens, only with the reserved flag set.
constexpr std::string_view k_reserved[] = {
    "as",  "break", "const",   "continue",  "else",   "for", "function", "if",   "import",
    "let", "loop",  "package", "namespace", "return", "var", "void",     "while"};

// Only ASCII letters and underscore start identifiers, so any other byte, including every UTF-8
// lead byte, falls through to the unexpected-character error.
bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: c passes is_hex; any other character gives a meaningless value.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The decimal exponent of the leading digit of a decimal number text ("0.001" -> -3,
// "12e5" -> 6); used only to tell underflow from overflow.
long long magnitude_of(std::string_view text) {
  std::size_t e = text.find_first_of("eE");
  std::string_view mant = text.substr(0, e);
  long long exp = 0;
  if (e != std::string_view::npos) {
    std::string_view rest = text.substr(e + 1);
    bool neg = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    // The exponent is capped at 1,000,000 so a long run of exponent digits cannot overflow; the
    // capped value keeps its sign and still lies far outside any double range.
    for (char c : rest) exp = std::min<long long>(exp * 10 + (c - '0'), 1'000'000);
    if (neg) exp = -exp;
  }
  std::size_t dot = mant.find('.');
  std::string_view int_part = mant.substr(0, dot);
  std::size_t nz = int_part.find_first_not_of('0');
  // Example "120.5e-1": exp is -1, int_part is "120" with nz 0, so the result is -1 + 3 - 0 - 1 =
  // 1, the exponent of 12.05.
  if (nz != std::string_view::npos) return exp + static_cast<long long>(int_part.size() - nz) - 1;
  // A mantissa with no nonzero digit, such as "000" or "0.00", returns the smallest long long, so
  // the caller treats it as underflow.
  if (dot == std::string_view::npos) return std::numeric_limits<long long>::min();
  std::string_view frac = mant.substr(dot + 1);
  std::size_t fz = frac.find_first_not_of('0');
  if (fz == std::string_view::npos) return std::numeric_limits<long long>::min();
  return exp - static_cast<long long>(fz) - 1;
}

}  // namespace

// Lines and columns start at 1 and a newline resets the column. UTF-8 continuation bytes
// (10xxxxxx) are not counted, so the column counts code points. An offset past the end is clamped
// to the source length.
std::string Lexer::position(std::size_t offset) const {
  std::size_t line = 1, col = 1;
  for (std::size_t i = 0; i < offset && i < m_src.size(); ++i) {
    auto c = static_cast<unsigned char>(m_src[i]);
    if (c == '\n') {
      ++line;
      col = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++col;
    }
  }
  return fmt::format("{}:{}", line, col);
}

Error Lexer::fail(std::size_t offset, std::string_view message) const {
  return Error(fmt::format("{}: {}", position(offset), message));
}

Result<Token> Lexer::next() {
  // Whitespace and comments.
  while (m_pos < m_src.size()) {
    char c = m_src[m_pos];
    // A comment runs from // to the end of its line, or to the end of the source when no newline
    // follows.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      ++m_pos;
    } else if (c == '/' && m_pos + 1 < m_src.size() && m_src[m_pos + 1] == '/') {
      std::size_t nl = m_src.find('\n', m_pos);
      m_pos = nl == std::string_view::npos ? m_src.size() : nl + 1;
    } else {
      break;
    }
  }
  Token t;
  t.offset = m_pos;
  // At end of input the End token carries the source length as its offset, after any trailing
  // whitespace and comments.
  if (m_pos >= m_src.size()) {
    t.kind = Tok::End;
    return t;
  }
  const std::size_t start = m_pos;
  const char c = m_src[m_pos];
  auto peek = [&](std::size_t k) { return m_pos + k < m_src.size() ? m_src[m_pos + k] : '\0'; };

  // A dot followed by a digit, as in .5, starts a number; any other dot is the Dot operator.
  if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(start);

  if (is_ident_start(c)) {
    // String prefixes: r, b, and both in either order.
    bool raw = false, bytes = false;
    std::size_t k = 0;
    // At most two prefix letters are read, and each of r and b at most once, so rb, Br and bR are
    // prefixes but rr is not. The prefix counts only when a quote follows it: r"x" is a raw
    // string, while r alone or rx lexes as an identifier from the same start.
    while (k < 2) {
      char p = peek(k);
      if ((p == 'r' || p == 'R') && !raw) {
        raw = true;
      } else if ((p == 'b' || p == 'B') && !bytes) {
        bytes = true;
      } else {
        break;
      }
      ++k;
    }
    if (k > 0 && (peek(k) == '"' || peek(k) == '\'')) {
      m_pos += k;
      return quoted(start, raw, bytes);
    }
    std::size_t end = m_pos;
    while (end < m_src.size() && is_ident_char(m_src[end])) ++end;
    std::string_view word = m_src.substr(m_pos, end - m_pos);
    m_pos = end;
    t.lexeme = word;
    // true, false, null and in get their own kinds and no text. Only Ident tokens carry text and
    // the reserved flag.
    if (word == "true") {
      t.kind = Tok::True;
    } else if (word == "false") {
      t.kind = Tok::False;
    } else if (word == "null") {
      t.kind = Tok::Null;
    } else if (word == "in") {
      t.kind = Tok::In;
    } else {
      t.kind = Tok::Ident;
      t.text = std::string(word);
      for (std::string_view r : k_reserved) {
        if (r == word) t.reserved = true;
      }
    }
    return t;
  }
  if (c == '"' || c == '\'') return quoted(start, false, false);

  // Consumes len characters as the given kind. The two-character forms are chosen by peeking one
  // character ahead.
  auto op = [&](Tok kind, std::size_t len) {
    t.kind = kind;
    t.lexeme = m_src.substr(m_pos, len);
    m_pos += len;
    return Result<Token>(std::move(t));
  };
  char n = peek(1);
  switch (c) {
    case '(':
      return op(Tok::LParen, 1);
    case ')':
      return op(Tok::RParen, 1);
    case '[':
      return op(Tok::LBracket, 1);
    case ']':
      return op(Tok::RBracket, 1);
    case '{':
      return op(Tok::LBrace, 1);
    case '}':
      return op(Tok::RBrace, 1);
    case '.':
      return op(Tok::Dot, 1);
    case ',':
      return op(Tok::Comma, 1);
    case ':':
      return op(Tok::Colon, 1);
    case '?':
      return op(Tok::Question, 1);
    case '+':
      return op(Tok::Plus, 1);
    case '-':
      return op(Tok::Minus, 1);
    case '*':
      return op(Tok::Star, 1);
    case '/':
      return op(Tok::Slash, 1);
    case '%':
      return op(Tok::Percent, 1);
    case '!':
      return n == '=' ? op(Tok::Ne, 2) : op(Tok::Bang, 1);
    // A single =, & or | has no token and falls through to the error below.
    case '=':
      if (n == '=') return op(Tok::Eq, 2);
      break;
    case '<':
      return n == '=' ? op(Tok::Le, 2) : op(Tok::Lt, 1);
    case '>':
      return n == '=' ? op(Tok::Ge, 2) : op(Tok::Gt, 1);
    case '&':
      if (n == '&') return op(Tok::And, 2);
      break;
    case '|':
      if (n == '|') return op(Tok::Or, 2);
      break;
    default:
      break;
  }
  auto uc = static_cast<unsigned char>(c);
  // Printable ASCII is quoted in the message; any other byte is reported without its value.
  if (uc >= 0x20 && uc < 0x7F) return fail(start, fmt::format("unexpected character '{}'", c));
  return fail(start, "unexpected character");
}

// Hex needs a hex digit after 0x, otherwise "0x" lexes as 0 followed by the identifier x. A
// decimal literal becomes Double only with a digit after the dot or after the exponent mark, so
// "1." lexes as int 1 followed by a Dot.
Result<Token> Lexer::number(std::size_t start) {
  Token t;
  t.offset = start;
  std::size_t i = start;
  auto at = [&](std::size_t k) { return k < m_src.size() ? m_src[k] : '\0'; };
  if (at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && is_hex(at(i + 2))) {
    i += 2;
    std::uint64_t v = 0;
    bool overflow = false;
    while (is_hex(at(i))) {
      // The check runs before the shift: when any of the top four bits are set, the shift would
      // drop them, so a 17th significant hex digit sets overflow. Scanning continues, so m_pos
      // still ends past the whole literal, including any u suffix, when this fails.
      if (v > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
      v = (v << 4) | static_cast<std::uint64_t>(hex_value(at(i)));
      ++i;
    }
    t.kind = Tok::Int;
    if (at(i) == 'u' || at(i) == 'U') {
      t.kind = Tok::Uint;
      ++i;
    }
    t.lexeme = m_src.substr(start, i - start);
    m_pos = i;
    if (overflow) return fail(start, "integer literal out of range");
    t.number = v;
    return t;
  }
  while (is_digit(at(i))) ++i;
  bool is_double = false;
  if (at(i) == '.' && is_digit(at(i + 1))) {
    is_double = true;
    ++i;
    while (is_digit(at(i))) ++i;
  }
  if ((at(i) == 'e' || at(i) == 'E') &&
      (is_digit(at(i + 1)) || ((at(i + 1) == '+' || at(i + 1) == '-') && is_digit(at(i + 2))))) {
    is_double = true;
    // Skips the e together with either the sign or the first exponent digit; the loop takes the
    // rest.
    i += 2;
    while (is_digit(at(i))) ++i;
  }
  std::string_view digits = m_src.substr(start, i - start);
  if (is_double) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // from_chars reports out of range in both directions, and magnitude_of tells them apart: 1e400
    // is an error while 1e-400 becomes 0.0.
    if (ec == std::errc::result_out_of_range) {
      if (magnitude_of(digits) >= 0) return fail(start, "double literal out of range");
      d = 0.0;  // underflow
    } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return fail(start, "invalid double literal");
    } else if (std::isinf(d)) {
      return fail(start, "double literal out of range");
    }
    t.kind = Tok::Double;
    t.real = d;
    m_pos = i;
    t.lexeme = digits;
    return t;
  }
  std::uint64_t v = 0;
  // Decimal integers are read as uint64, so anything above 18446744073709551615 fails here. The u
  // suffix only sets the kind, and it is included in the lexeme.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) {
    return fail(start, "integer literal out of range");
  }
  t.kind = Tok::Int;
  if (at(i) == 'u' || at(i) == 'U') {
    t.kind = Tok::Uint;
    ++i;
  }
  t.number = v;
  t.lexeme = m_src.substr(start, i - start);
  m_pos = i;
  return t;
}

// i enters on the backslash and leaves just past the whole escape; each simple escape consumes
// exactly two characters.
Result<void> Lexer::escape(std::size_t& i, bool bytes, std::string& out) {
  const std::size_t at_escape = i;
  auto at = [&](std::size_t k) { return k < m_src.size() ? m_src[k] : '\0'; };
  char c = at(i + 1);
  i += 2;
  switch (c) {
    case '\\':
      out += '\\';
      return ok();
    case '?':
      out += '?';
      return ok();
    case '"':
      out += '"';
      return ok();
    case '\'':
      out += '\'';
      return ok();
    case '`':
      out += '`';
      return ok();
    case 'a':
      out += '\a';
      return ok();
    case 'b':
      out += '\b';
      return ok();
    case 'f':
      out += '\f';
      return ok();
    case 'n':
      out += '\n';
      return ok();
    case 'r':
      out += '\r';
      return ok();
    case 't':
      out += '\t';
      return ok();
    case 'v':
      out += '\v';
      return ok();
    default:
      break;
  }
  std::uint32_t value = 0;
  int digits = 0;
  if (c == 'x' || c == 'X') {
    digits = 2;
  } else if (c == 'u' || c == 'U') {
    if (bytes) return fail(at_escape, "unicode escape in bytes literal");
    digits = c == 'u' ? 4 : 8;
  } else if (c >= '0' && c <= '3') {
    value = static_cast<std::uint32_t>(c - '0');
    for (int k = 0; k < 2; ++k) {
      char o = at(i);
      if (o < '0' || o > '7') return fail(at_escape, "invalid octal escape");
      value = value * 8 + static_cast<std::uint32_t>(o - '0');
      ++i;
    }
    digits = -1;
  } else {
    return fail(at_escape, "invalid escape sequence");
  }
  for (int k = 0; k < digits; ++k) {
    if (!is_hex(at(i))) return fail(at_escape, "invalid hexadecimal escape");
    value = value * 16 + static_cast<std::uint32_t>(hex_value(at(i)));
    ++i;
  }
  // In a bytes literal, value is at most 255 (two hex or three octal digits, with unicode escapes
  // refused above) and is stored as one byte. In a string it is a code point appended through
  // append_utf8, so \xFF means U+00FF there rather than the byte 0xFF.
  if (bytes) {
    out += static_cast<char>(value);
    return ok();
  }
  if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    return fail(at_escape, "invalid code point in escape");
  }
  append_utf8(out, value);
  return ok();
}

// m_pos enters on the opening quote, after any prefix. Three equal quotes open a triple-quoted
// literal that may span lines and ends only at three equal quotes, while a single-quoted literal
// fails at a newline. Errors are reported at start, which is the first prefix letter when there is
// one.
Result<Token> Lexer::quoted(std::size_t start, bool raw, bool bytes) {
  Token t;
  t.offset = start;
  const char q = m_src[m_pos];
  const bool triple = m_pos + 2 < m_src.size() && m_src[m_pos + 1] == q && m_src[m_pos + 2] == q;
  std::size_t i = m_pos + (triple ? 3 : 1);
  std::string out;
  while (true) {
    if (i >= m_src.size()) return fail(start, "unterminated string literal");
    char c = m_src[i];
    if (triple) {
      if (c == q && i + 2 < m_src.size() && m_src[i + 1] == q && m_src[i + 2] == q) {
        i += 3;
        break;
      }
    } else {
      if (c == q) {
        ++i;
        break;
      }
      if (c == '\n' || c == '\r') return fail(start, "unterminated string literal");
    }
    // Raw literals copy backslashes unchanged. Only the opening quote character ends a literal, so
    // the other quote kind needs no escape.
    if (c == '\\' && !raw) {
      TRY(escape(i, bytes, out));
      continue;
    }
    out += c;
    ++i;
  }
  m_pos = i;
  t.kind = bytes ? Tok::Bytes : Tok::String;
  t.text = std::move(out);
  // The lexeme spans the literal's source text, including prefix and quotes, while text holds the
  // decoded content.
  t.lexeme = m_src.substr(start, i - start);
  return t;
}

}  // namespace tessaly::cel

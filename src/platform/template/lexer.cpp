/*
 * Splits template source into a flat list of items: runs of text, and expression or block tags
 * that each carry their tokens. The scanner looks for the configured start delimiters, emits the
 * text before each tag, and then tokenizes the tag until its end delimiter is met outside any
 * bracket. Comments are dropped, and a `raw` block's body is emitted as plain text. Position and
 * line move together only through advance_to, so every token and item records its line. A `-`
 * marker inside a delimiter trims the whitespace of the neighbouring text, and m_strip_next
 * carries that request forward to the next text that is emitted.
 */
#include "platform/template/lexer.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <utility>

#include "platform/template/errors.h"
#include "platform/template/text.h"
#include "support/text.h"

namespace tessaly::tmpl::detail {
namespace {

enum class TagKind { Expression, Block, Comment };

bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }
// Bytes at or above 0x80 belong to UTF-8 sequences; lex_tag routes them to lex_name.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two-character operators are tried before single ones, so "**" is not read as two "*" tokens.
constexpr std::array<std::string_view, 6> k_two_char_ops{"**", "//", "==", "!=", "<=", ">="};
constexpr std::string_view k_one_char_ops{"()[]{}.,:|~+-*/%<>="};

class Lexer {
 public:
  Lexer(std::string_view source, const Syntax& syntax) : m_src(source), m_syntax(syntax) {
    for (const std::string* start :
         {&syntax.variable_start, &syntax.block_start, &syntax.comment_start}) {
      // Only the first byte of each start delimiter is marked, so run calls match_start only at
      // candidate positions; each start delimiter must be non-empty for this indexing.
      m_first_byte[static_cast<unsigned char>((*start)[0])] = true;
    }
  }

  TemplateResult<std::vector<Item>> run() {
    while (m_pos < m_src.size()) {
      std::size_t start = m_pos;
      std::optional<TagKind> kind;
      std::size_t delimiter_size = 0;
      for (; start < m_src.size(); ++start) {
        if (m_first_byte[static_cast<unsigned char>(m_src[start])]) {
          kind = match_start(start, delimiter_size);
          if (kind) break;
        }
      }
      std::string_view text = m_src.substr(m_pos, start - m_pos);
      // With no further tag, the rest of the source is one final text.
      if (!kind) {
        emit_text(text, false);
        advance_to(m_src.size());
        break;
      }
      std::size_t p = start + delimiter_size;
      bool strip_before = false;
      // A '-' right after the start delimiter trims trailing whitespace from the text before the
      // tag; a '+' is consumed and leaves that text as it is.
      if (p < m_src.size() && (m_src[p] == '-' || m_src[p] == '+')) {
        strip_before = m_src[p] == '-';
        ++p;
      }
      emit_text(text, strip_before);
      advance_to(start);
      // advance_to(start) has already counted the newlines in the preceding text, so this is the
      // line on which the tag opens.
      std::size_t tag_line = m_line;
      if (*kind == TagKind::Comment) {
        TMPL_TRY(skip_comment(p, tag_line));
        continue;
      }
      std::string_view start_delimiter = m_src.substr(start, delimiter_size);
      const std::string& end_delimiter =
          *kind == TagKind::Expression ? m_syntax.variable_end : m_syntax.block_end;
      Item item;
      item.kind = *kind == TagKind::Expression ? ItemKind::Expression : ItemKind::Block;
      item.line = tag_line;
      advance_to(p);
      TMPL_TRY(lex_tag(item.tokens, start_delimiter, end_delimiter, tag_line));
      if (item.kind == ItemKind::Block && !item.tokens.empty() &&
          item.tokens[0].kind == TokenKind::Name && item.tokens[0].text == "raw") {
        // lex_tag always ends the list with an End token, so tokens[1] exists here, and any size
        // other than 2 means something follows `raw`.
        if (item.tokens.size() != 2) {
          return syntax_error(fmt::format("expected `{}` after `raw`", end_delimiter),
                              item.tokens[1].line);
        }
        TMPL_TRY(read_raw(tag_line));
        continue;
      }
      m_items.push_back(std::move(item));
    }
    return std::move(m_items);
  }

 private:
  std::optional<TagKind> match_start(std::size_t at, std::size_t& size) const {
    std::optional<TagKind> best;
    auto try_one = [&](const std::string& delimiter, TagKind kind) {
      // The strict `>` keeps the longest delimiter that matches, so when one delimiter is a prefix
      // of another the longer wins; between equal lengths, the earlier tried (variable, then
      // block, then comment) wins.
      if (delimiter.size() > size && m_src.compare(at, delimiter.size(), delimiter) == 0) {
        best = kind;
        size = delimiter.size();
      }
    };
    size = 0;
    try_one(m_syntax.variable_start, TagKind::Expression);
    try_one(m_syntax.block_start, TagKind::Block);
    try_one(m_syntax.comment_start, TagKind::Comment);
    return best;
  }

  // Moves the position forward, counting the newlines passed.
  void advance_to(std::size_t pos) {
    for (std::size_t i = m_pos; i < pos; ++i) {
      // Every move of m_pos goes through here, which keeps m_line accurate for all tokens and
      // errors.
      if (m_src[i] == '\n') ++m_line;
    }
    m_pos = pos;
  }

  void emit_text(std::string_view text, bool strip_end) {
    // The strip request is cleared even when the resulting text is empty, so it applies only to
    // the text directly after the tag.
    if (m_strip_next) {
      text = trim_ascii_start(text);
      m_strip_next = false;
    }
    if (strip_end) text = trim_ascii_end(text);
    if (text.empty()) return;
    // Text on either side of a skipped comment or raw tag joins the previous text item, which
    // keeps the line of its first part.
    if (!m_items.empty() && m_items.back().kind == ItemKind::Text) {
      m_items.back().text.append(text);
      return;
    }
    Item item;
    item.kind = ItemKind::Text;
    item.text = std::string(text);
    item.line = m_line;
    m_items.push_back(std::move(item));
  }

  TemplateResult<void> skip_comment(std::size_t content, std::size_t line) {
    const std::string& end = m_syntax.comment_end;
    std::size_t found = m_src.find(end, content);
    if (found == std::string_view::npos) {
      return syntax_error(fmt::format("`{}` is not closed with `{}`", m_syntax.comment_start, end),
                          line);
    }
    // `found > content` keeps the opening marker from counting as a closing one, as in a comment
    // that holds only "-".
    m_strip_next = found > content && m_src[found - 1] == '-';
    advance_to(found + end.size());
    return {};
  }

  // Finds `[% endraw %]` (with optional markers and spaces) and emits everything before it as text.
  TemplateResult<void> read_raw(std::size_t line) {
    const std::string& open = m_syntax.block_start;
    const std::string& close = m_syntax.block_end;
    // Each block_start after the raw tag is a candidate; one that is not a complete endraw tag is
    // skipped and the search resumes one byte later.
    for (std::size_t at = m_src.find(open, m_pos); at != std::string_view::npos;
         at = m_src.find(open, at + 1)) {
      std::size_t p = at + open.size();
      bool strip_before = false;
      if (p < m_src.size() && (m_src[p] == '-' || m_src[p] == '+')) {
        strip_before = m_src[p] == '-';
        ++p;
      }
      while (p < m_src.size() && is_ascii_space(m_src[p])) ++p;
      if (m_src.compare(p, 6, "endraw") != 0) continue;
      p += 6;
      while (p < m_src.size() && is_ascii_space(m_src[p])) ++p;
      bool strip_after = false;
      // A marker counts only when the close delimiter follows it directly; otherwise the candidate
      // fails the check below and the search goes on.
      if (p < m_src.size() && (m_src[p] == '-' || m_src[p] == '+') &&
          m_src.compare(p + 1, close.size(), close) == 0) {
        strip_after = m_src[p] == '-';
        ++p;
      }
      if (m_src.compare(p, close.size(), close) != 0) continue;
      // The body between the tags is emitted unchanged, trimmed only at its edges by the markers.
      emit_text(m_src.substr(m_pos, at - m_pos), strip_before);
      m_strip_next = strip_after;
      advance_to(p + close.size());
      return {};
    }
    return syntax_error(fmt::format("`raw` is not closed with `endraw`"), line);
  }

  TemplateResult<void> lex_tag(std::vector<Token>& tokens, std::string_view start_delimiter,
                               const std::string& end, std::size_t tag_line) {
    // Holds the closer expected for each open bracket, innermost last.
    std::string brackets;
    while (true) {
      while (m_pos < m_src.size() && is_ascii_space(m_src[m_pos])) advance_to(m_pos + 1);
      if (m_pos >= m_src.size()) {
        return syntax_error(fmt::format("`{}` is not closed with `{}`", start_delimiter, end),
                            tag_line);
      }
      char c = m_src[m_pos];
      Token token;
      token.line = m_line;
      token.begin = m_pos;
      // The end delimiter is recognised only outside brackets, so in `{{ {'a': {'b': 1}} }}` the
      // first "}}" closes two maps rather than the tag.
      if (brackets.empty()) {
        // A '-' or '+' directly before the end delimiter is a marker and belongs to the End
        // token's span; only '-' trims the next text.
        bool marked = (c == '-' || c == '+') && m_src.compare(m_pos + 1, end.size(), end) == 0;
        if (marked || m_src.compare(m_pos, end.size(), end) == 0) {
          std::size_t marker = marked ? 1 : 0;
          m_strip_next = marked && c == '-';
          token.kind = TokenKind::End;
          token.text = end;
          advance_to(m_pos + marker + end.size());
          token.end = m_pos;
          tokens.push_back(std::move(token));
          return {};
        }
      }
      if (is_name_start(c) || !is_ascii(c)) {
        TMPL_TRY(lex_name(token));
      } else if (is_digit(c)) {
        // A number after a '.' is read as an integer only, so `a.0.1` lexes as a, ., 0, ., 1
        // rather than treating "0.1" as a float.
        bool after_dot =
            !tokens.empty() && tokens.back().kind == TokenKind::Op && tokens.back().text == ".";
        TMPL_TRY(lex_number(token, after_dot));
      } else if (c == '\'' || c == '"') {
        TMPL_TRY(lex_string(token));
      } else {
        TMPL_TRY(lex_operator(token, brackets));
      }
      token.end = m_pos;
      tokens.push_back(std::move(token));
    }
  }

  // A name as Jinja reads one: a run of word characters that must form a Python identifier.
  // ASCII names need no tables; a non-ASCII one is matched with Unicode's letter, mark, digit
  // and connector classes (RE2's tables, which may know letters newer than a given Python's);
  // any other non-ASCII character is unexpected.
  TemplateResult<void> lex_name(Token& token) {
    std::size_t p = m_pos;
    while (p < m_src.size() && is_name_char(m_src[p])) ++p;
    if (p < m_src.size() && !is_ascii(m_src[p])) {
      static const RE2 k_word(R"(([\p{L}\p{N}\p{Mn}\p{Mc}\p{Pc}\x{B7}\x{387}]+))");
      static const RE2 k_identifier(
          R"([\p{L}\p{Nl}_\x{1885}\x{1886}\x{2118}\x{212E}])"
          R"([\p{L}\p{Nl}\p{Mn}\p{Mc}\p{Nd}\p{Pc}\x{B7}\x{387}\x{1369}-\x{1371}\x{19DA})"
          R"(\x{1885}\x{1886}\x{2118}\x{212E}]*)");
      // The few letters that Unicode's identifier classes leave out (their compatibility forms
      // are not letters), anywhere or at the start.
      static const RE2 k_left_out(
          R"(^[\x{E33}\x{EB3}\x{FF9E}\x{FF9F}]|[\x{37A}\x{2E2F}\x{309B}\x{309C}\x{FC5E}-\x{FC63})"
          R"(\x{FDFA}\x{FDFB}\x{FE70}\x{FE72}\x{FE74}\x{FE76}\x{FE78}\x{FE7A}\x{FE7C}\x{FE7E}])");
      re2::StringPiece rest(m_src.data() + m_pos, m_src.size() - m_pos);
      re2::StringPiece word;
      // Consume fails only when the character at m_pos is not a word character, because an ASCII
      // prefix always matches k_word.
      if (!RE2::Consume(&rest, k_word, &word)) return unexpected_character();
      if (!RE2::FullMatch(word, k_identifier) || RE2::PartialMatch(word, k_left_out)) {
        return syntax_error(fmt::format("invalid character in name `{}`",
                                        std::string_view(word.data(), word.size())),
                            m_line);
      }
      // The name extends over the whole matched word, including its ASCII prefix.
      p = m_pos + word.size();
    }
    token.kind = TokenKind::Name;
    token.text = std::string(m_src.substr(m_pos, p - m_pos));
    advance_to(p);
    return {};
  }

  TemplateError unexpected_character() const {
    // The error shows the whole UTF-8 sequence at the position rather than a single byte.
    std::size_t n = utf8_sequence_length(m_src, m_pos);
    return syntax_error(fmt::format("unexpected character `{}`", m_src.substr(m_pos, n)), m_line);
  }

  std::size_t scan_digits(std::size_t p) const {
    // digits with single `_` separators between them
    while (p < m_src.size() && is_digit(m_src[p])) {
      ++p;
      // A doubled or trailing underscore ends the number at the underscore, which is then lexed as
      // the next token.
      if (p + 1 < m_src.size() && m_src[p] == '_' && is_digit(m_src[p + 1])) ++p;
    }
    return p;
  }

  TemplateResult<void> lex_number(Token& token, bool integer_only) {
    std::size_t p = scan_digits(m_pos);
    bool is_float = false;
    if (!integer_only) {
      // A fraction needs a digit after the dot, so in `1.x` the dot is left for the attribute
      // access.
      if (p + 1 < m_src.size() && m_src[p] == '.' && is_digit(m_src[p + 1])) {
        p = scan_digits(p + 1);
        is_float = true;
      }
      if (p < m_src.size() && (m_src[p] == 'e' || m_src[p] == 'E')) {
        std::size_t q = p + 1;
        if (q < m_src.size() && (m_src[q] == '+' || m_src[q] == '-')) ++q;
        // The exponent is taken only when digits follow, so `2e` lexes as the integer 2 and then
        // the name e.
        if (q < m_src.size() && is_digit(m_src[q])) {
          p = scan_digits(q);
          is_float = true;
        }
      }
    }
    std::string digits;
    // Underscores are removed before conversion, so "1_000" converts as "1000".
    for (char c : m_src.substr(m_pos, p - m_pos)) {
      if (c != '_') digits.push_back(c);
    }
    if (is_float) {
      token.kind = TokenKind::Floating;
      if (auto [ptr, ec] =
              std::from_chars(digits.data(), digits.data() + digits.size(), token.floating);
          ec == std::errc::result_out_of_range) {
        // Python reads an overflowing literal as infinity and an underflowing one as zero.
        bool tiny =
            digits.find("e-") != std::string::npos || digits.find("E-") != std::string::npos;
        token.floating = tiny ? 0.0 : std::numeric_limits<double>::infinity();
      }
    } else {
      // Like Python, an integer has no leading zero unless it is all zeros: `007` is an error.
      if (digits.size() > 1 && digits[0] == '0' &&
          digits.find_first_not_of('0') != std::string::npos) {
        return syntax_error(fmt::format("leading zeros in integer `{}`", digits), m_line);
      }
      token.kind = TokenKind::Integer;
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), token.integer);
      // Unlike floats, an integer outside the int64 range is a syntax error.
      if (ec != std::errc{}) {
        return syntax_error(fmt::format("integer `{}` is out of range", digits), m_line);
      }
    }
    token.text = std::move(digits);
    advance_to(p);
    return {};
  }

  TemplateResult<void> lex_string(Token& token) {
    char quote = m_src[m_pos];
    std::size_t line = m_line;
    std::size_t p = m_pos + 1;
    std::string value;
    while (true) {
      if (p >= m_src.size()) return syntax_error("unterminated string", line);
      char c = m_src[p];
      if (c == quote) break;
      // A backslash that is the last byte of the source is kept as a plain character; the next
      // iteration then reports the unterminated string.
      if (c != '\\' || p + 1 >= m_src.size()) {
        value.push_back(c);
        ++p;
        continue;
      }
      char e = m_src[p + 1];
      int hex_digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
      if (hex_digits > 0) {
        std::uint32_t code = 0;
        for (int i = 0; i < hex_digits; ++i) {
          std::size_t at = p + 2 + static_cast<std::size_t>(i);
          int digit = at < m_src.size() ? hex_value(m_src[at]) : -1;
          if (digit < 0) {
            // Moving to the escape first makes the error report the line of the escape rather than
            // the line where the string began.
            advance_to(p);
            return syntax_error(fmt::format("invalid `\\{}` escape in string", e), m_line);
          }
          code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        // Surrogates and values past the Unicode range are rejected so that append_utf8 always
        // receives a valid code point.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
          advance_to(p);
          return syntax_error(fmt::format("invalid code point U+{:X} in string", code), m_line);
        }
        append_utf8(value, code);
        p += 2 + static_cast<std::size_t>(hex_digits);
        continue;
      }
      if (e >= '0' && e <= '7') {
        // Python's octal escape: one to three digits, the code point of their value.
        std::uint32_t code = 0;
        std::size_t digits = 0;
        // Up to three octal digits are read, so "\12" gives a line feed and "\0" gives a NUL byte.
        for (; digits < 3 && p + 1 + digits < m_src.size(); ++digits) {
          char d = m_src[p + 1 + digits];
          if (d < '0' || d > '7') break;
          code = code * 8 + static_cast<std::uint32_t>(d - '0');
        }
        append_utf8(value, code);
        p += 1 + digits;
        continue;
      }
      if (e == '\n') {  // a backslash before a line break continues the line
        p += 2;
        continue;
      }
      switch (e) {
        case 'a':
          value.push_back('\a');
          break;
        case 'b':
          value.push_back('\b');
          break;
        case 'f':
          value.push_back('\f');
          break;
        case 'v':
          value.push_back('\v');
          break;
        case '\\':
          value.push_back('\\');
          break;
        case '\'':
          value.push_back('\'');
          break;
        case '"':
          value.push_back('"');
          break;
        case 'n':
          value.push_back('\n');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case 't':
          value.push_back('\t');
          break;
        // An unknown escape keeps both the backslash and the character, as Python does for "\d".
        default:
          value.push_back('\\');
          value.push_back(e);
          break;
      }
      p += 2;
    }
    token.kind = TokenKind::String;
    token.text = std::move(value);
    // The position moves past the closing quote.
    advance_to(p + 1);
    return {};
  }

  TemplateResult<void> lex_operator(Token& token, std::string& brackets) {
    token.kind = TokenKind::Op;
    for (std::string_view op : k_two_char_ops) {
      if (m_src.compare(m_pos, 2, op) == 0) {
        token.text = std::string(op);
        advance_to(m_pos + 2);
        return {};
      }
    }
    char c = m_src[m_pos];
    if (k_one_char_ops.find(c) == std::string_view::npos) return unexpected_character();
    if (c == '(' || c == '[' || c == '{') {
      brackets.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
    } else if (c == ')' || c == ']' || c == '}') {
      // A closer with nothing open, or one that does not match the innermost open bracket, as in
      // `(]`, is an error.
      if (brackets.empty() || brackets.back() != c) {
        return syntax_error(fmt::format("unexpected `{}`", c), m_line);
      }
      brackets.pop_back();
    }
    token.text = std::string(1, c);
    advance_to(m_pos + 1);
    return {};
  }

  std::string_view m_src;
  const Syntax& m_syntax;
  std::array<bool, 256> m_first_byte{};
  std::size_t m_pos = 0;
  std::size_t m_line = 1;
  bool m_strip_next = false;
  std::vector<Item> m_items;
};

}  // namespace

// Removes at most one trailing line break, either "\r\n" or "\n", so "a\n\n" becomes "a\n".
std::string_view strip_final_newline(std::string_view source) {
  if (source.ends_with("\r\n")) return source.substr(0, source.size() - 2);
  if (source.ends_with('\n')) return source.substr(0, source.size() - 1);
  return source;
}

TemplateResult<std::vector<Item>> lex(std::string_view source, const Syntax& syntax) {
  // Each call builds a fresh Lexer, so no state is shared between sources.
  return Lexer(source, syntax).run();
}

}  // namespace tessaly::tmpl::detail

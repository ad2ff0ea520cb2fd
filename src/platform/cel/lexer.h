#pragma once
// Tokens of the expression language, with literal decoding. Positions are 1-based line:column,
// columns counted in code points.

#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly::cel {

enum class Tok {
  End,
  Ident,
  Int,  // magnitude in `number`; range checked by the parser (a minus may fold into it)
  Uint,
  Double,
  String,  // decoded text in `text`
  Bytes,   // decoded octets in `text`
  True,
  False,
  Null,
  In,
  LParen,
  RParen,
  LBracket,
  RBracket,
  LBrace,
  RBrace,
  Dot,
  Comma,
  Colon,
  Question,
  Plus,
  Minus,
  Star,
  Slash,
  Percent,
  Bang,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  And,
  Or,
};

struct Token {
  Tok kind = Tok::End;
  std::size_t offset = 0;  // byte offset of the first character
  std::string_view lexeme;
  std::string text;  // identifier name, decoded string or bytes
  std::uint64_t number = 0;
  double real = 0;
  bool reserved = false;  // an identifier that is a reserved word
};

class Lexer {
 public:
  // `source` must be valid UTF-8 (the parser checks it first) and outlive the lexer.
  explicit Lexer(std::string_view source) : m_src(source) {}

  // The next token, or a one-line error "line:column: message".
  Result<Token> next();

  std::string_view source() const { return m_src; }

  // "line:column" of a byte offset.
  std::string position(std::size_t offset) const;

 private:
  Error fail(std::size_t offset, std::string_view message) const;
  Result<Token> number(std::size_t start);
  Result<Token> quoted(std::size_t start, bool raw, bool bytes);
  Result<void> escape(std::size_t& i, bool bytes, std::string& out);

  std::string_view m_src;
  std::size_t m_pos = 0;
};

}  // namespace tessaly::cel

#pragma once
// Splits template source into text and tags, and tags into tokens. Delimiters are data: at each
// position the longest matching start delimiter wins. Inside a tag the end delimiter counts only
// outside string literals and at bracket depth 0, so `[[ x["a"]]]` closes where it should.
// Whitespace markers (`-` after a start or before an end delimiter) are applied here, comments
// are dropped and `raw` blocks become text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/template/template.h"

namespace tessaly::tmpl::detail {

enum class TokenKind { Name, Integer, Floating, String, Op, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // name, operator, decoded string value, or the end delimiter
  std::int64_t integer = 0;
  double floating = 0;
  std::size_t line = 1;
  std::size_t begin = 0;  // byte range in the source, for expression texts in messages
  std::size_t end = 0;
};

enum class ItemKind { Text, Expression, Block };

struct Item {
  ItemKind kind = ItemKind::Text;
  std::string text;           // text items
  std::vector<Token> tokens;  // tags: their tokens, the last one of kind `end`
  std::size_t line = 1;       // line of the first character
};

// `source` must already have its final newline removed (see strip_final_newline).
TemplateResult<std::vector<Item>> lex(std::string_view source, const Syntax& syntax);

// Drops exactly one "\n" or "\r\n" at the very end.
std::string_view strip_final_newline(std::string_view source);

}  // namespace tessaly::tmpl::detail

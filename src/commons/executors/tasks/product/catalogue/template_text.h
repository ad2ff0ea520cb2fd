#pragma once
// How the catalogue writer sees a text: whether it holds a tag opener, and which YAML scalar
// styles write it byte for byte (libyaml 0.2.5 with Unicode output, no line wrapping).

#include <optional>
#include <string_view>

#include "platform/yaml/document.h"

namespace tessaly::catalogue {

// The text holds "[[", "[%" or "[#".
bool has_template_tag(std::string_view text);

// What decides the styles libyaml writes a text in byte for byte: its printable set (stricter
// here: no 4-byte characters), and the line breaks.
struct TextShape {
  bool printable = true;
  bool newline = false;      // "\n"
  bool other_break = false;  // U+2028, U+2029 (a break to the reader)
  bool blank_before_newline = false;
  bool trailing_blank = false;
  bool single_quote = false;
  bool double_quote_or_backslash = false;
};

TextShape shape_of(std::string_view text);

// The first style that writes template text unchanged: single-quoted, double-quoted, or (not for
// keys) a literal block; none when no style does.
std::optional<yaml::ScalarStyle> template_style(std::string_view text, bool is_key);

}  // namespace tessaly::catalogue

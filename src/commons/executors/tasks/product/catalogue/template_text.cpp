/*
 * Scans a text to tell the catalogue writer which YAML quoting writes it byte for byte.
 * has_template_tag looks for the three openers. shape_of walks the text once by UTF-8 lead bytes,
 * recording quotes, breaks and what falls outside the printable set. template_style then picks the
 * first style that shape allows.
 */
#include "commons/executors/tasks/product/catalogue/template_text.h"

#include <cstdint>

namespace tessaly::catalogue {

bool has_template_tag(std::string_view text) {
  return text.find("[[") != std::string_view::npos || text.find("[%") != std::string_view::npos ||
         text.find("[#") != std::string_view::npos;
}

TextShape shape_of(std::string_view text) {
  TextShape shape;
  // Reads past the end as 0, so a lead byte at the very end compares against 0 instead of reading
  // beyond the text.
  const auto byte = [&](std::size_t i) -> std::uint8_t {
    return i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::uint8_t b = byte(i);
    std::size_t width = 1;
    if (b == '\n') {
      shape.newline = true;
      if (i > 0 && text[i - 1] == ' ') shape.blank_before_newline = true;
    } else if (b == '\'') {
      shape.single_quote = true;
    } else if (b == '"' || b == '\\') {
      shape.double_quote_or_backslash = true;
    } else if (b >= 0x20 && b <= 0x7E) {
    } else if (b >= 0xC2 && b <= 0xDF) {
      width = 2;
      if (b == 0xC2 && byte(i + 1) < 0xA0) shape.printable = false;  // C1 controls, NEL
    } else if (b >= 0xE0 && b <= 0xEF) {
      width = 3;
      const std::uint8_t b1 = byte(i + 1);
      const std::uint8_t b2 = byte(i + 2);
      if (b == 0xE2 && b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) shape.other_break = true;
      if ((b == 0xED && b1 >= 0xA0) || (b == 0xEF && b1 == 0xBB && b2 == 0xBF) ||
          (b == 0xEF && b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF))) {
        shape.printable = false;
      }
    } else {
      shape.printable = false;  // C0 controls (tab included), DEL, 4-byte characters
      if (b >= 0xF0) width = 4;
    }
    // Steps by the lead byte's width alone; continuation bytes are not looked at, so each
    // multi-byte character is one step.
    i += width;
  }
  // Used only by template_style to refuse the literal block.
  shape.trailing_blank = !text.empty() && text.back() == ' ';
  return shape;
}

std::optional<yaml::ScalarStyle> template_style(std::string_view text, bool is_key) {
  const TextShape s = shape_of(text);
  // No style writes a non-printable character or U+2028/U+2029 as itself.
  if (!s.printable || s.other_break) return std::nullopt;
  // For example, "[[ a ]]" takes single quotes and "it's [[ a ]]" falls to double quotes. A
  // one-line text with both quote kinds gets none.
  if (!s.newline && !s.single_quote) return yaml::ScalarStyle::SingleQuoted;
  if (!s.newline && !s.double_quote_or_backslash) return yaml::ScalarStyle::DoubleQuoted;
  // A literal block keeps newlines but not a space before one or at the end, and keys never take
  // it.
  if (!is_key && !s.blank_before_newline && !s.trailing_blank) return yaml::ScalarStyle::Literal;
  return std::nullopt;
}

}  // namespace tessaly::catalogue

/*
 * Walks the text one decoded character at a time; the first undecodable position is returned,
 * otherwise npos.
 */
#include "platform/cel/utf8.h"

#include "support/text.h"

namespace tessaly::cel {

std::size_t invalid_utf8_offset(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return i;
    i += c.length;
  }
  return std::string_view::npos;
}

}  // namespace tessaly::cel

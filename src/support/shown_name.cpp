/*
 * Shortens long outside text and escapes its control characters for display, working on UTF-8
 * bytes with decode_utf8 and append_escaped_code_point from text.h.
 */
#include "support/shown_name.h"

#include <fmt/format.h>

#include "support/text.h"

namespace tessaly {
namespace {

// A continuation byte has the bit form 10xxxxxx.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string shown_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  std::size_t head = limit / 2;
  // E.g. limit 1024 and 3000 bytes: head 512 and tail 2488, so 1976 bytes are reported left out
  // before the cuts move; head moves back and tail forward so that no character is split.
  std::size_t tail = name.size() - limit / 2;
  // A character has at most three continuation bytes; stop there on text that is not UTF-8.
  for (int i = 0; i < 3 && head > 0 && is_continuation(name[head]); ++i) --head;
  for (int i = 0; i < 3 && tail < name.size() && is_continuation(name[tail]); ++i) ++tail;
  return fmt::format("{}[\u2026 {} bytes left out \u2026]{}", name.substr(0, head), tail - head,
                     name.substr(tail));
}

void append_shown_text(std::string& out, std::string_view text, LineBreaks breaks) {
  std::size_t clean = 0;  // start of the bytes not yet appended, all of them kept
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII is kept without decoding; kept bytes are appended in runs starting at clean,
    // not one by one.
    if (byte >= 0x20 && byte < 0x7F) {
      ++i;
      continue;
    }
    const Utf8Char decoded = decode_utf8(text, i);
    const char32_t c = decoded.code_point;
    const bool kept = decoded.valid && (!is_control_character(c) || c == '\t' ||
                                        (c == '\n' && breaks == LineBreaks::Kept));
    if (kept) {
      i += decoded.length;
      continue;
    }
    out.append(text.substr(clean, i - clean));
    if (decoded.valid) {
      append_escaped_code_point(out, c);
    } else {
      // Each byte the decoder consumed for the invalid sequence is shown as \xNN.
      for (std::size_t k = 0; k < decoded.length; ++k) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}",
                       static_cast<unsigned char>(text[i + k]));
      }
    }
    i += decoded.length;
    clean = i;
  }
  out.append(text.substr(clean));
}

std::string shown_text(std::string_view text, LineBreaks breaks) {
  std::string out;
  out.reserve(text.size());
  append_shown_text(out, text, breaks);
  return out;
}

}  // namespace tessaly

/*
 * Stateless text helpers for the engine: ASCII trimming and case mapping, search for the next line
 * break, splitting UTF-8 into code points, linear-time substring search, and the squeezing of
 * source text into a short one-line excerpt. Each function works on its arguments alone and none
 * of them depends on the others except collapse_source_text, which trims with the two trim
 * functions.
 */
#include "platform/template/text.h"

#include <algorithm>
#include <cstring>

#include "support/text.h"

namespace tessaly::tmpl::detail {

std::string_view trim_ascii_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_ascii_space(text[i])) ++i;
  return text.substr(i);
}

std::string_view trim_ascii_end(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && is_ascii_space(text[n - 1])) --n;
  return text.substr(0, n);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::pair<std::size_t, std::size_t> find_line_break(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    std::string_view rest = text.substr(i);
    // "\r\n" counts as one break of length 2; a lone "\r" has length 1.
    if (c == '\r') return {i, rest.starts_with("\r\n") ? 2 : 1};
    // 0x1c to 0x1e are the ASCII file, group and record separators.
    if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e)) return {i, 1};
    // U+0085 takes 2 bytes in UTF-8 and U+2028 and U+2029 take 3 each, which sets the returned
    // break length.
    if (rest.starts_with("\u0085") || rest.starts_with("\u2028") || rest.starts_with("\u2029")) {
      return {i, rest.starts_with("\u0085") ? 2 : 3};
    }
  }
  return {std::string_view::npos, 0};
}

std::size_t utf8_sequence_length(std::string_view text, std::size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  // A byte below 0xC0, ASCII or a stray continuation byte, counts as 1. Example: lead 0xE2
  // announces 3.
  std::size_t n = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Clipping keeps the length inside the text: a lead 0xF0 with only 2 bytes left gives 2.
  return std::min(n, text.size() - at);
}

std::optional<std::vector<std::string_view>> code_points(std::string_view text) {
  std::vector<std::string_view> out;
  // Every code point takes at least one byte, so the byte count is an upper bound on the number of
  // items.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = 1;
    // ASCII bytes are taken one at a time without decoding; only bytes from 0x80 up go through
    // decode_utf8.
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const Utf8Char c = decode_utf8(text, i);
      if (!c.valid) return std::nullopt;
      n = c.length;
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t find_text(std::string_view text, std::string_view part, std::size_t from) {
  // A start past the end finds nothing; an empty `part` is found at `from`, even when `from`
  // equals the size.
  if (from > text.size()) return std::string_view::npos;
  if (part.empty()) return from;
  // glibc's memmem is the two-way algorithm: linear time, constant space.
  const void* found = ::memmem(text.data() + from, text.size() - from, part.data(), part.size());
  if (found == nullptr) return std::string_view::npos;
  return static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
}

std::string collapse_source_text(std::string_view text, std::size_t limit) {
  std::string out;
  bool space = false;
  // Trimming first means the pending-space flag only ever emits a space between two non-space
  // characters. Example: "  a \n b " becomes "a b".
  for (char c : trim_ascii_end(trim_ascii_start(text))) {
    if (is_ascii_space(c)) {
      space = true;
      continue;
    }
    if (space) out.push_back(' ');
    space = false;
    out.push_back(c);
  }
  if (out.size() > limit) {
    // out[cut] exists because out is longer than limit. Backing up while it is a continuation byte
    // makes the cut land on a lead byte, so no sequence is split.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

}  // namespace tessaly::tmpl::detail

/*
 * Text helpers shared by the formatting code: UTF-8 encoding, validation, lossy repair and
 * trimming, the debug form that quotes and escapes text, base64 and hex encoding, and byte counts
 * in readable units. Each works on raw bytes and relies on decode_utf8, which yields a code point,
 * a validity flag and the number of bytes it consumed.
 */
#include "support/text.h"

#include <array>
#include <iterator>

#include <fmt/format.h>

namespace tessaly {
namespace {

// Code points that the debug form escapes besides the control characters: separators other than
// the blank, format characters, private use, non-characters and combining marks.
constexpr std::array<std::pair<char32_t, char32_t>, 37> k_debug_escaped = {{
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0300, 0x036F},    {0x0483, 0x0489},
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},    {0x070F, 0x070F},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x1AB0, 0x1AFF},    {0x1DC0, 0x1DFF},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},    {0x2066, 0x206F},
    {0x20D0, 0x20FF},   {0x3000, 0x3000},   {0x302A, 0x302F},    {0x3099, 0x309A},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF},   {0xFF9E, 0xFF9F},   {0xFFF0, 0xFFFB},    {0xFFFE, 0xFFFF},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF}, {0x1FFFE, 0x1FFFF},
    {0x2FFFE, 0x2FFFF},
}};

// Control characters are checked first; the rest is a linear scan of the inclusive ranges in
// k_debug_escaped.
bool debug_escaped(char32_t c) {
  if (is_control_character(c)) return true;
  for (const auto& [first, last] : k_debug_escaped) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

constexpr std::string_view k_base64_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of k_base64_alphabet; -1 for any other character, '=' among them, which
// base64_decode handles itself.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// Writes c in one to four bytes by its size; e.g. U+00E9 becomes 0xC3 0xA9 (0xC0 | 0xE9 >> 6, then
// 0x80 | 0xE9 & 0x3F).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A unit is used only when it divides the count exactly: 2097152 gives "2 MiB", 2048 gives "2
// KiB", 1536 stays "1536 bytes", and 0 is "0 bytes".
std::string byte_count_text(std::size_t bytes) {
  constexpr std::size_t k_kib = 1024;
  constexpr std::size_t k_mib = k_kib * k_kib;
  if (bytes >= k_mib && bytes % k_mib == 0) return fmt::format("{} MiB", bytes / k_mib);
  if (bytes >= k_kib && bytes % k_kib == 0) return fmt::format("{} KiB", bytes / k_kib);
  return fmt::format("{} bytes", bytes);
}

// Counts every byte that is not a continuation byte, so "é" (two bytes) counts 1; a stray lead
// byte in invalid text counts as well.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII bytes are accepted without decoding.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(bytes, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// Valid sequences are copied byte for byte; each invalid sequence, however many bytes the decoder
// consumed for it, becomes one fixed three-byte replacement.
std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += c.length;
  }
  return out;
}

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  // Stops at the first invalid sequence or non-whitespace character; invalid bytes are never
  // trimmed.
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!c.valid || !is_unicode_whitespace(c.code_point)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    // The length check rejects a lead byte whose sequence does not reach end, e.g. a truncated
    // character at the end, so trimming stops before it.
    if (!c.valid || c.length != end - start || !is_unicode_whitespace(c.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four characters for every three bytes, rounded up: 5 bytes reserve 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += k_base64_alphabet[(v >> 18) & 63];
    out += k_base64_alphabet[(v >> 12) & 63];
    out += k_base64_alphabet[(v >> 6) & 63];
    out += k_base64_alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // A one-byte rest yields two characters and "==", a two-byte rest three characters and "=".
  if (rest == 1) {
    const unsigned v = at(i) << 16;
    out += k_base64_alphabet[(v >> 18) & 63];
    out += k_base64_alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += k_base64_alphabet[(v >> 18) & 63];
    out += k_base64_alphabet[(v >> 12) & 63];
    out += k_base64_alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool base64_decode(std::string_view text, std::string& out) {
  // Cleared first; on a false return out keeps the groups decoded before the failing one. Empty
  // text decodes to empty output.
  out.clear();
  if (text.size() % 4 != 0) return false;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts only in the last two places of the last group, and any character after it
      // fails, so "Zg=A" is rejected.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return false;  // data after padding
      v[k] = base64_value(c);
      if (v[k] < 0) return false;
    }
    const unsigned bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Strict: the bits that padding drops must be zero, so every text has one encoding.
    if ((padding == 1 && (bits & 0xFF) != 0) || (padding == 2 && (bits & 0xFFFF) != 0)) {
      return false;
    }
    // E.g. "Zg==": 25 << 18 | 32 << 12 gives first byte 102 ('f'), and padding 2 keeps only that
    // byte.
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
  }
  return true;
}

std::string hex_encode(std::string_view bytes) {
  // High nibble first, lower-case digits: byte 0xA5 gives "a5".
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += k_digits[b >> 4];
    out += k_digits[b & 0x0F];
  }
  return out;
}

void append_escaped_code_point(std::string& out, char32_t c) {
  switch (c) {
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\0':
      out += "\\0";
      break;
    default:
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
  }
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char decoded = decode_utf8(text, i);
    const char32_t c = decoded.code_point;  // an invalid sequence (not expected) shows as U+FFFD
    // Quote and backslash are escaped so that they cannot end or disturb the quoting.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (debug_escaped(c)) {
          append_escaped_code_point(out, c);
        } else if (decoded.valid) {
          out.append(text.substr(i, decoded.length));
        } else {
          // Invalid bytes are written as the encoding of the code point the decoder returned for
          // them.
          append_utf8(out, c);
        }
    }
    i += decoded.length;
  }
  out += '"';
  return out;
}

// Strips only ASCII blanks and tabs from both ends; trim_unicode_whitespace covers the wider set.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace tessaly

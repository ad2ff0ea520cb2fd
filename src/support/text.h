#pragma once
// UTF-8 and text helpers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

// The UTF-8 codec. Decoding accepts well-formed UTF-8 only: no overlong forms, no surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence.

// One decoded character: the code point at a position and the bytes it takes.
struct Utf8Char {
  char32_t code_point = 0xFFFD;  // U+FFFD when not valid
  std::uint32_t length = 0;      // valid: 1 to 4; not valid: the maximal subpart, 1 to 3
  bool valid = false;
};

// Decodes the character that starts at byte `at` of `bytes` (`at` < size). When the bytes there
// are not well-formed, `valid` is false and `length` covers the longest start of a well-formed
// sequence found there (at least 1 byte): what a lossy conversion replaces with one U+FFFD.
// Inline: the validating and converting loops call it for every character.
inline Utf8Char decode_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::uint32_t need = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;  // no overlongs
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;  // no overlongs
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {.length = 1};
  }
  char32_t c = b0 & (0x3F >> need);
  for (std::uint32_t k = 1; k <= need; ++k) {
    if (at + k >= bytes.size()) return {.length = k};
    const unsigned char b = byte(at + k);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {.length = k};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1, true};
}

// Appends the UTF-8 form of `code_point`, which must be a Unicode scalar value (at most U+10FFFF,
// not a surrogate); callers check values that come from outside.
void append_utf8(std::string& out, char32_t code_point);

// A byte count for messages about limits: "8 MiB", "4 KiB" or "300 bytes".
std::string byte_count_text(std::size_t bytes);

// The number of characters of valid UTF-8 text (its bytes that are not continuation bytes).
std::size_t count_code_points(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// Replaces every invalid sequence with U+FFFD, as the maximal-subpart rule of Unicode says.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space: U+0009..000D, 0020, 0085, 00A0, 1680, 2000..200A, 2028, 2029, 202F, 205F,
// 3000.
bool is_unicode_whitespace(char32_t c);
// Trims Unicode White_Space from both ends of valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);
// Trims blanks and tabs from both ends.
std::string_view trim_blanks(std::string_view text);

// Base64 with the standard alphabet and "=" padding.
std::string base64_encode(std::string_view bytes);
// Strict: returns false (and leaves `out` unspecified) on a length that is not a multiple of 4,
// any character outside the alphabet, misplaced "=" or non-zero bits dropped by the padding.
bool base64_decode(std::string_view text, std::string& out);

// Lower-case hexadecimal of bytes.
std::string hex_encode(std::string_view bytes);

// Control characters: C0 (U+0000..U+001F), DEL and C1 (U+0080..U+009F).
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

// Appends the escape the debug form below writes for `c`: \n, \r, \t or \0 for those four,
// else \u{hex} with lower-case digits and no leading zeros.
void append_escaped_code_point(std::string& out, char32_t c);

// The debug form of a string (the usual debug notation of text): in double quotes, with
// \" \\ \n \r \t \0 escaped, other control characters and non-printable code points (separators
// other than the blank, format characters, private use, non-characters, combining marks) as
// \u{hex} with lower-case digits and no leading zeros, printable non-ASCII kept as it is.
// The input is expected to be valid UTF-8; an invalid sequence is shown as U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace tessaly

#pragma once
// UTF-8 and text helpers.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly {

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

// The debug form of a string (the usual debug notation of text): in double quotes, with
// \" \\ \n \r \t \0 escaped, other control characters and non-printable code points (separators
// other than the blank, format characters, private use, non-characters, combining marks) as
// \u{hex} with lower-case digits and no leading zeros, printable non-ASCII kept as it is.
// The input is expected to be valid UTF-8; an invalid sequence is shown as U+FFFD.
std::string debug_quote(std::string_view text);

}  // namespace tessaly

/*
 * Tests bytes against the URL Standard's nested percent-encode sets, writes a byte either as
 * itself or as %XX in upper-case hex, and turns %XX back into bytes. The wider sets are built by
 * recursive calls: SpecialQuery and Path add to Query, and Userinfo adds to Path.
 */
#include "platform/url/percent.h"

namespace tessaly::url {

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool in_encode_set(unsigned char c, EncodeSet set) {
  // Any byte outside printable ASCII is in every set, so C0Control needs no further test. For
  // example, 0xC3 becomes "%C3".
  if (c < 0x20 || c > 0x7E) {
    return true;
  }
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == '\'' || in_encode_set(c, EncodeSet::Query);
    case EncodeSet::Path:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             in_encode_set(c, EncodeSet::Query);
    case EncodeSet::Userinfo:
      // The range '[' to ']' covers '[', '\\' and ']'.
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
             c == '|' || in_encode_set(c, EncodeSet::Path);
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char k_hex_digits[] = "0123456789ABCDEF";
  out += '%';
  // The high nibble comes first, so 0xE9 is written "%E9".
  out += k_hex_digits[c >> 4];
  out += k_hex_digits[c & 0xF];
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test i + 2 < size keeps both digits inside the text. "%4" and "%zz" are copied as
    // written, while "a%41" gives "aA".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      // Only the two digits are skipped here; the loop's ++i then steps past the second one.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace tessaly::url

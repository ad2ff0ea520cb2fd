#pragma once
// Percent-encoding by the sets of the WHATWG URL Standard, byte by byte: every byte above 0x7E
// is in every set, so a UTF-8 sequence is encoded as its bytes.

#include <string>
#include <string_view>

namespace tessaly::url {

enum class EncodeSet {
  C0Control,     // C0 controls and bytes above 0x7E
  Fragment,      // C0Control, space " < > `
  Query,         // C0Control, space " # < >
  SpecialQuery,  // Query and '
  Path,          // Query and ? ^ ` { }
  Userinfo,      // Path and / : ; = @ [ \ ] |
};

// Whether `c` is written as %XX in `set`.
bool in_encode_set(unsigned char c, EncodeSet set);

// Appends `c` to `out`, as %XX (upper-case hex) when it is in `set`.
void append_encoded(std::string& out, unsigned char c, EncodeSet set);

// The value of a hex digit, -1 for any other character.
int hex_digit_value(char c);

// `text` with every %XX (two hex digits) replaced by its byte; other bytes, a lone "%" included,
// stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace tessaly::url

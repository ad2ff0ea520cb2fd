/*
 * Checks and repairs UTF-8 using the byte ranges of well-formed UTF-8. valid_length measures one
 * sequence or the invalid bytes to skip; is_valid_utf8 stops at the first invalid sequence, and
 * to_utf8 copies valid sequences and replaces each invalid run with one U+FFFD.
 */
#include "commons/executors/tasks/dependency/lossy_text.h"

#include <cstdint>

namespace tessaly::lossy_text {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 with `skip` set to the bytes of the maximal
// invalid subpart.
std::size_t valid_length(std::string_view s, std::size_t at, std::size_t& skip) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = byte(at);
  skip = 1;
  if (lead < 0x80) {
    return 1;
  }
  std::size_t need = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xbf;
  // Leads 0xC0, 0xC1 and 0xF5 and above never start a valid sequence, so they fall to the else
  // branch.
  if (lead >= 0xc2 && lead <= 0xdf) {
    need = 1;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    need = 2;
    // Only the second byte has narrowed bounds: 0xE0 and 0xF0 exclude overlong forms, 0xED
    // excludes surrogates, and 0xF4 keeps code points at or below U+10FFFF.
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    need = 3;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // A sequence cut off by the end skips the bytes seen so far: a trailing "\xe2\x82" becomes one
    // U+FFFD.
    if (at + i >= s.size()) {
      skip = i;
      return 0;
    }
    std::uint8_t b = byte(at + i);
    std::uint8_t lo = i == 1 ? low : 0x80;
    std::uint8_t hi = i == 1 ? high : 0xbf;
    if (b < lo || b > hi) {
      // The offending byte is not consumed, so "\xe2A" gives U+FFFD followed by "A".
      skip = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t skip = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t len = valid_length(bytes, at, skip);
    if (len == 0) {
      return false;
    }
    at += len;
  }
  return true;
}

std::string to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t skip = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t len = valid_length(bytes, at, skip);
    if (len == 0) {
      // The UTF-8 encoding of U+FFFD.
      out += "\xef\xbf\xbd";
      at += skip;
    } else {
      out.append(bytes.substr(at, len));
      at += len;
    }
  }
  return out;
}

}  // namespace tessaly::lossy_text

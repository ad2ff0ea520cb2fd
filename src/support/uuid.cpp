/*
 * Parses UUID text into 16 bytes, makes random version 4 values and prints the hyphenated form.
 * parse rejects any length other than the four accepted ones and strips braces or the URN prefix.
 * It then checks the characters, the hyphen count and the group lengths in that order. Only after
 * that does it pack hex digits two to a byte, so the packing loop can assume valid input.
 */
#include "support/uuid.h"

#include <fmt/format.h>

#include "support/crypto.h"

namespace tessaly {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length in bytes of the UTF-8 character that starts with `lead` (1 for anything odd).
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

constexpr std::size_t k_group_lengths[5] = {8, 4, 4, 4, 12};

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  const std::size_t n = text.size();
  if (n != 32 && n != 36 && n != 38 && n != 45) {
    return Error::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", n);
  }
  std::string_view body = text;
  std::size_t offset = 0;
  // A 38- or 45-character text without the braces or the prefix keeps its whole body, which always
  // fails one of the checks below.
  if (n == 38 && text.front() == '{' && text.back() == '}') {
    body = text.substr(1, 36);
    offset = 1;
  } else if (n == 45 && text.starts_with("urn:uuid:")) {
    body = text.substr(9);
    offset = 9;
  }
  std::size_t hyphens = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '-') {
      ++hyphens;
    } else if (hex_value(c) < 0) {
      // The offending character is quoted whole, cut at the end of body; positions count from 1 in
      // the full text, so offset adds back the brace or prefix.
      const std::size_t length =
          std::min(utf8_length(static_cast<unsigned char>(c)), body.size() - i);
      return Error::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                           body.substr(i, length), offset + i + 1);
    }
  }
  // Only hex digits and hyphens are left; the simple form is 32 digits and nothing else.
  const bool simple = hyphens == 0 && body.size() == 32 && n == 32;
  if (!simple) {
    if (hyphens != 4) {
      return Error::format("invalid group count: expected 5, found {}", hyphens + 1);
    }
    std::size_t start = 0;
    for (std::size_t g = 0; g < 5; ++g) {
      // find cannot miss here: with exactly four hyphens, each of the first four groups ends at
      // one.
      const std::size_t end = g < 4 ? body.find('-', start) : body.size();
      if (end - start != k_group_lengths[g]) {
        return Error::format("invalid group length in group {}: expected {}, found {}", g,
                             k_group_lengths[g], end - start);
      }
      start = end + 1;
    }
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t digit = 0;
  for (const char c : body) {
    if (c == '-') continue;
    const auto v = static_cast<std::uint8_t>(hex_value(c));
    // Even digits fill the high nibble and odd digits OR in the low one: "ab" gives 0xa0, then
    // 0xab.
    bytes[digit / 2] = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : bytes[digit / 2] | v);
    ++digit;
  }
  return Uuid(bytes);
}

Uuid Uuid::v4() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes.data(), bytes.size());
  // Sets the version nibble of byte 6 to 4 and the top two bits of byte 8 to binary 10, the RFC
  // 4122 variant; the other 122 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::string Uuid::to_string() const {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give digit groups of 8, 4, 4, 4 and 12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += k_digits[m_bytes[i] >> 4];
    out += k_digits[m_bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace tessaly

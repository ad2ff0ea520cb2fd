/*
 * Defines a 16-byte Uuid when support/uuid.h is absent. parse strips a urn or brace wrapper,
 * checks the hyphen layout or the 32-digit form, and fills the bytes from hex pairs. to_string
 * writes the lowercase hyphenated form, and the defaulted comparisons order by the bytes.
 */
#pragma once
// The UUID type of the configuration records. The support layer provides tessaly::Uuid; until its
// header is available this folder carries a minimal equivalent with the same interface.

#if __has_include("support/uuid.h")
#include "support/uuid.h"
#else
#include <tl/expected.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

class Uuid {
 public:
  Uuid() = default;

  // Accepts the hyphenated, simple, braced and urn:uuid forms in either case.
  static tl::expected<Uuid, std::string> parse(std::string_view text) {
    // 45 is the 9-character prefix plus the 36-character hyphenated form; a braced text of 38
    // keeps its inner 36. Any other length falls through to the length checks below.
    if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") {
      text.remove_prefix(9);
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
      text = text.substr(1, 36);
    }
    std::string digits;
    if (text.size() == 36) {
      for (std::size_t i = 0; i < text.size(); ++i) {
        // Hyphens must sit exactly at 8, 13, 18 and 23 (groups of 8-4-4-4-12); the other 32
        // characters are collected as digits.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (text[i] == '-')) {
          return tl::unexpected<std::string>("invalid group layout");
        }
        if (!dash) digits += text[i];
      }
    } else if (text.size() == 32) {
      // The simple form is taken as is; its hex validity is checked only in the pair loop.
      digits = text;
    } else {
      return tl::unexpected<std::string>("invalid length");
    }
    Uuid out;
    for (std::size_t i = 0; i < 16; ++i) {
      // Each byte is two hex digits, high first: for "3f", hi 3 and lo 15 give 3*16+15 = 63.
      int hi = hex_value(digits[2 * i]);
      int lo = hex_value(digits[2 * i + 1]);
      if (hi < 0 || lo < 0) return tl::unexpected<std::string>("invalid character");
      out.m_bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return out;
  }

  std::string to_string() const {
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
      // Hyphens before bytes 4, 6, 8 and 10 rebuild the 8-4-4-4-12 layout.
      if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
      out += k_hex[m_bytes[i] >> 4];
      out += k_hex[m_bytes[i] & 15];
    }
    return out;
  }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace tessaly
#endif

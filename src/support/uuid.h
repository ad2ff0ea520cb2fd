#pragma once
// Uuid: a 128-bit identifier, parsed from and printed in the usual text forms.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly {

class Uuid {
 public:
  // The nil UUID (all zero).
  constexpr Uuid() = default;
  explicit constexpr Uuid(const std::array<std::uint8_t, 16>& bytes) : m_bytes(bytes) {}

  // Accepts the hyphenated form (36 characters), the simple form of 32 hex digits, the braced
  // form "{…}" (38) and the URN form "urn:uuid:…" (45), hex digits in either case. On failure
  // the error's message (it has no causes) is one of:
  //   "invalid length: expected 32, 36, 38 or 45 characters, found {n}"
  //   "invalid group count: expected 5, found {n}"
  //   "invalid group length in group {g}: expected {e}, found {n}"   (groups counted from 0)
  //   "invalid character: expected [0-9a-fA-F-], found `{c}` at {i}" (positions from 1)
  static Result<Uuid> parse(std::string_view text);

  // A random (version 4, RFC 4122 variant) UUID from the OS random source.
  static Uuid v4();

  // 36 lower-case characters, hyphenated.
  std::string to_string() const;

  const std::array<std::uint8_t, 16>& bytes() const { return m_bytes; }
  bool is_nil() const { return *this == Uuid(); }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<std::uint8_t, 16> m_bytes{};
};

}  // namespace tessaly

template <>
struct std::hash<tessaly::Uuid> {
  std::size_t operator()(const tessaly::Uuid& uuid) const noexcept {
    std::size_t h = 0;
    for (const auto b : uuid.bytes()) h = h * 131 + b;
    return h;
  }
};

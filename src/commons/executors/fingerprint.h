#pragma once
// Step fingerprints: a canonical byte encoding of the configuration a step depends on, hashed
// with SHA-256 into 64 lower-case hex digits. A completed step is skipped on a later run only
// while its fingerprint is unchanged, so the encoding must stay stable across releases.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

class FingerprintBuffer {
 public:
  // 8-byte little-endian word (counts, sizes, presence words, variant indices).
  void word(std::uint64_t value);
  // UTF-8 bytes followed by 0xFF; no length.
  void text(std::string_view value);
  void boolean(bool value);
  // 16-bit port, little-endian.
  void port(std::uint16_t value);
  // The presence word: 0 when absent, 1 when present. Returns `present` so that the caller
  // appends the value after it.
  bool presence(bool present);
  void optional_text(const std::optional<std::string>& value);
  // The 16 bytes of a UUID in text order.
  void uuid_bytes(const std::array<std::uint8_t, 16>& bytes);
  // A configured file path, byte-wise and before "~" expansion: its components back to back,
  // then the rolling length word (see hash_path).
  void path(std::string_view configured);
  void raw(std::string_view bytes);

  const std::string& bytes() const { return m_bytes; }
  // SHA-256 of everything appended, as 64 lower-case hex digits.
  std::string finish() const;

 private:
  std::string m_bytes;
};

// Appends the path encoding of `configured` to `out`: components are the maximal runs of
// non-"/" bytes; a "." directly after a "/" is dropped (a leading "." and ".." stay); the
// components are written back to back, then h as a word, where h starts at 0 and after each
// component becomes rotr64(h + length, 2).
void hash_path(std::string_view configured, FingerprintBuffer& out);

}  // namespace tessaly

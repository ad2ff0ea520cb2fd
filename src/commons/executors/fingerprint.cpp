/*
 * Appends fixed-width little-endian integers, 0xFF-terminated texts, presence words and path
 * encodings to one byte string, which finish hashes. The order of the appends is the encoding, so
 * callers must write fields in the same order on every run.
 */
#include "commons/executors/fingerprint.h"

#include <bit>

#include "support/crypto.h"

namespace tessaly {

void FingerprintBuffer::word(std::uint64_t value) {
  // Byte i holds bits 8i to 8i+7: the value 1 becomes 01 followed by seven 00 bytes.
  for (int i = 0; i < 8; ++i) {
    m_bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  }
}

void FingerprintBuffer::text(std::string_view value) {
  m_bytes.append(value);
  // 0xFF never occurs in UTF-8, so for UTF-8 input it marks the end of the text without a length.
  m_bytes.push_back(static_cast<char>(0xFF));
}

void FingerprintBuffer::boolean(bool value) { m_bytes.push_back(value ? 1 : 0); }

void FingerprintBuffer::port(std::uint16_t value) {
  m_bytes.push_back(static_cast<char>(value & 0xFF));
  m_bytes.push_back(static_cast<char>(value >> 8));
}

bool FingerprintBuffer::presence(bool present) {
  word(present ? 1 : 0);
  return present;
}

void FingerprintBuffer::optional_text(const std::optional<std::string>& value) {
  if (presence(value.has_value())) text(*value);
}

void FingerprintBuffer::uuid_bytes(const std::array<std::uint8_t, 16>& bytes) {
  m_bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void FingerprintBuffer::path(std::string_view configured) { hash_path(configured, *this); }

void FingerprintBuffer::raw(std::string_view bytes) { m_bytes.append(bytes); }

std::string FingerprintBuffer::finish() const { return sha256_hex(m_bytes); }

void hash_path(std::string_view configured, FingerprintBuffer& out) {
  std::uint64_t h = 0;
  std::size_t i = 0;
  // For "a//./b": "a" is written and h becomes 0x4000000000000000, the repeated "/" is skipped,
  // the "." after "/" is dropped, then "b" is written and h becomes 0x5000000000000000.
  while (i < configured.size()) {
    if (configured[i] == '/') {
      ++i;
      continue;
    }
    const std::size_t end = std::min(configured.find('/', i), configured.size());
    const std::string_view component = configured.substr(i, end - i);
    // Slashes are the only separators, so every component not at offset 0 follows one: "./x" keeps
    // its ".", "x/." drops it.
    const bool after_slash = i > 0;
    if (!(after_slash && component == ".")) {
      out.raw(component);
      // The components are written with no separator, so "ab" and "a/b" give the same bytes; h
      // tells them apart (0x8000000000000000 against 0x5000000000000000).
      h = std::rotr(h + component.size(), 2);
    }
    i = end;
  }
  out.word(h);
}

}  // namespace tessaly

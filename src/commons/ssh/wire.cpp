/*
 * Implements the RFC 4251 encodings. The reader checks bounds before advancing its position over a
 * borrowed view, and the composite reads restore that position when they fail, so a failed read
 * consumes nothing. The writer appends big-endian fields to its string and, for secret writers,
 * wipes the whole buffer on destruction.
 */
#include "commons/ssh/wire.h"

#include <openssl/crypto.h>

namespace tessaly::ssh {

bool WireReader::u8(std::uint8_t& out) {
  if (remaining() < 1) {
    return false;
  }
  out = static_cast<std::uint8_t>(m_data[m_pos++]);
  return true;
}

// Big-endian: the bytes 00 00 01 02 give 258.
bool WireReader::u32(std::uint32_t& out) {
  if (remaining() < 4) {
    return false;
  }
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<std::uint8_t>(m_data[m_pos + i]);
  }
  m_pos += 4;
  out = value;
  return true;
}

bool WireReader::bytes(std::size_t count, std::string_view& out) {
  if (remaining() < count) {
    return false;
  }
  out = m_data.substr(m_pos, count);
  m_pos += count;
  return true;
}

// The position is restored because the length can be read while the body is too short.
bool WireReader::string(std::string_view& out) {
  const std::size_t start = m_pos;
  std::uint32_t length = 0;
  if (!u32(length) || !bytes(length, out)) {
    m_pos = start;
    return false;
  }
  return true;
}

bool WireReader::mpint(std::string_view& out) {
  const std::size_t start = m_pos;
  std::string_view value;
  if (!string(value)) {
    return false;
  }
  // A high bit on the first byte would mean a negative value; the position goes back to before the
  // length.
  if (!value.empty() && (static_cast<std::uint8_t>(value[0]) & 0x80) != 0) {
    m_pos = start;
    return false;
  }
  out = value;
  return true;
}

WireWriter::~WireWriter() {
  if (m_secret) {
    // Wipes the full capacity, not just the size, so bytes past the current end are cleared too.
    OPENSSL_cleanse(m_out.data(), m_out.capacity());
  }
}

WireWriter& WireWriter::u8(std::uint8_t value) {
  m_out.push_back(static_cast<char>(value));
  return *this;
}

WireWriter& WireWriter::u32(std::uint32_t value) {
  // Shifts of 24, 16, 8 and 0 write the most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) {
    m_out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
  return *this;
}

WireWriter& WireWriter::string(std::string_view value) {
  u32(static_cast<std::uint32_t>(value.size()));
  m_out.append(value);
  return *this;
}

// Example: 00 00 80 01 is stripped to 80 01, whose high bit is set, so it is written as length 3
// followed by 00 80 01. An empty or all-zero magnitude is written as length 0.
WireWriter& WireWriter::mpint_unsigned(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude[0] == '\0') {
    magnitude.remove_prefix(1);
  }
  const bool pad = !magnitude.empty() && (static_cast<std::uint8_t>(magnitude[0]) & 0x80) != 0;
  u32(static_cast<std::uint32_t>(magnitude.size() + (pad ? 1 : 0)));
  if (pad) {
    m_out.push_back('\0');
  }
  m_out.append(magnitude);
  return *this;
}

WireWriter& WireWriter::raw(std::string_view value) {
  m_out.append(value);
  return *this;
}

}  // namespace tessaly::ssh

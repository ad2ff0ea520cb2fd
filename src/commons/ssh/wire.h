#pragma once
// The SSH wire encoding (RFC 4251): a bounds-checked reader that never reads past its input and
// a writer. Readers return false (and read nothing) when the input is too short.

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaly::ssh {

class WireReader {
 public:
  explicit WireReader(std::string_view data) : m_data(data) {}

  bool u8(std::uint8_t& out);
  bool u32(std::uint32_t& out);
  // A string: u32 length, then that many bytes (a view into the input).
  bool string(std::string_view& out);
  // A multiple-precision integer as it is on the wire: a string whose first byte, when present,
  // must not have its high bit set (negative values are refused). `out` keeps the leading zero.
  bool mpint(std::string_view& out);
  bool bytes(std::size_t count, std::string_view& out);

  std::string_view rest() const { return m_data.substr(m_pos); }
  std::size_t remaining() const { return m_data.size() - m_pos; }
  bool at_end() const { return m_pos == m_data.size(); }

 private:
  std::string_view m_data;
  std::size_t m_pos = 0;
};

class WireWriter {
 public:
  WireWriter() = default;
  // For secret content: the buffer is reserved once (so it never moves and leaves no copy
  // behind) and wiped on release.
  explicit WireWriter(std::size_t secret_capacity) : m_secret(true) {
    m_out.reserve(secret_capacity);
  }
  ~WireWriter();
  WireWriter(const WireWriter&) = delete;
  WireWriter& operator=(const WireWriter&) = delete;
  WireWriter& u8(std::uint8_t value);
  WireWriter& u32(std::uint32_t value);
  WireWriter& string(std::string_view value);
  // Writes big-endian unsigned magnitude bytes as an mpint (leading zeros dropped, a zero byte
  // added when the high bit is set).
  WireWriter& mpint_unsigned(std::string_view magnitude);
  WireWriter& raw(std::string_view value);

  const std::string& data() const { return m_out; }
  // Hands the bytes over (not for secret writers).
  std::string take() { return std::move(m_out); }

 private:
  std::string m_out;
  bool m_secret = false;
};

}  // namespace tessaly::ssh

#pragma once
// SecretBytes: a fixed-size byte buffer for key material, passphrases and decrypted key text.
// Its storage is allocated once (it never grows, so no stale copy is left behind) and overwritten
// with OPENSSL_cleanse when released. It has no formatter.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include <openssl/crypto.h>

namespace tessaly::ssh {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size)
      : m_data(size ? std::make_unique<std::uint8_t[]>(size) : nullptr), m_size(size) {}
  explicit SecretBytes(std::string_view bytes) : SecretBytes(bytes.size()) {
    if (m_size) {
      std::memcpy(m_data.get(), bytes.data(), m_size);
    }
  }
  SecretBytes(SecretBytes&& other) noexcept
      : m_data(std::move(other.m_data)),
        m_size(std::exchange(other.m_size, 0)),
        m_capacity(std::exchange(other.m_capacity, 0)) {}
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      m_data = std::move(other.m_data);
      m_size = std::exchange(other.m_size, 0);
      m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() { return m_data.get(); }
  const std::uint8_t* data() const { return m_data.get(); }
  std::size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(m_data.get()), m_size}; }
  // Shortens the visible part; the bytes past it are wiped now and the buffer stays the same.
  void truncate(std::size_t size) {
    if (size < m_size) {
      OPENSSL_cleanse(m_data.get() + size, m_size - size);
      m_capacity = std::max(m_capacity, m_size);
      m_size = size;
    }
  }

 private:
  void wipe() {
    const std::size_t total = std::max(m_size, m_capacity);
    if (m_data && total) {
      OPENSSL_cleanse(m_data.get(), total);
    }
  }

  std::unique_ptr<std::uint8_t[]> m_data;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
};

}  // namespace tessaly::ssh

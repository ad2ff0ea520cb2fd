#pragma once
// Digests and randomness (OpenSSL 3 and the OS random source).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tessaly {

// SHA-256 as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
std::array<std::uint8_t, 32> sha256(std::string_view data);

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view data);
  std::string finish_hex();

 private:
  void* m_ctx;
};

// Fills `out` from getrandom(2). Aborts the program if the OS random source fails, which only
// happens on a broken system.
void random_bytes(void* out, std::size_t size);

// Random text of [A-Za-z0-9].
std::string random_alphanumeric(std::size_t length);

// A version-4 UUID as 36 lower-case characters.
std::string uuid_v4();

}  // namespace tessaly

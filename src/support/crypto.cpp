/*
 * Computes SHA-256 digests through OpenSSL, either in one call or incrementally through Sha256,
 * which owns an EVP_MD_CTX behind an untyped pointer, and draws random bytes from getrandom. A
 * failure of either source writes one line to stderr and aborts the process. Callers therefore
 * always get plain values, never an error.
 */
#include "support/crypto.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "support/text.h"
#include "support/uuid.h"

namespace tessaly {
namespace {

// Allocates the context and initialises it for SHA-256 in one step. Because it aborts on any
// failure, a constructed Sha256 always holds a usable context.
EVP_MD_CTX* new_sha256_context() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    std::fputs("SHA-256 is not available from OpenSSL\n", stderr);
    std::abort();
  }
  return ctx;
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int size = 0;
  // EVP_Digest reports how many bytes it wrote. Any length other than the 32 of the array counts
  // as a failure, so a returned digest is always complete.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 ||
      size != digest.size()) {
    std::fputs("SHA-256 is not available from OpenSSL\n", stderr);
    std::abort();
  }
  return digest;
}

std::string sha256_hex(std::string_view data) {
  const auto digest = sha256(data);
  // The 32 digest bytes become 64 hex digits.
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Sha256::Sha256() : m_ctx(new_sha256_context()) {}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

void Sha256::update(std::string_view data) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data.data(), data.size());
}

// Finalises into a buffer big enough for any digest, then hex-encodes exactly the `size` bytes
// that were produced.
std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  auto* ctx = static_cast<EVP_MD_CTX*>(m_ctx);
  EVP_DigestFinal_ex(ctx, digest, &size);
  // Ready for another message.
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

// getrandom may return fewer bytes than asked, so the cursor advances by each count until `size`
// reaches zero. EINTR is retried and any other error aborts.
void random_bytes(void* out, std::size_t size) {
  auto* cursor = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t n = getrandom(cursor, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("The OS random source failed\n", stderr);
      std::abort();
    }
    cursor += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string random_alphanumeric(std::size_t length) {
  static constexpr std::string_view k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  // Each round draws 64 bytes and keeps only those below 248, so a round may add fewer than 64
  // characters; the loop repeats until `length` is reached. A length of 0 returns an empty string
  // without reading.
  unsigned char buffer[64];
  while (out.size() < length) {
    random_bytes(buffer, sizeof buffer);
    for (const unsigned char b : buffer) {
      // 248 = 4 * 62: rejecting the rest keeps every character equally likely.
      if (b < 248 && out.size() < length) out += k_alphabet[b % 62];
    }
  }
  return out;
}

std::string uuid_v4() { return Uuid::v4().to_string(); }

}  // namespace tessaly

#pragma once
// What the key decoders share: building OpenSSL keys from the SSH wire components of a decoded
// private key, reading key text line by line, Base64 and AES into wiped memory. Internal to the
// key module.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commons/ssh/private_key.h"

typedef struct evp_cipher_st EVP_CIPHER;

namespace tessaly::ssh::detail {

inline KeyDecodeError malformed(std::string message) {
  return {KeyDecodeError::Reason::Malformed, std::move(message)};
}

// The ECDSA key kind of an SSH key type name ("ecdsa-sha2-nistp256", …); nullopt for others.
std::optional<KeyAlgorithm> ecdsa_algorithm(std::string_view type);

// Each returns an owned EVP_PKEY or a Malformed error. Integers are SSH mpints (a leading zero
// allowed); points are uncompressed SEC1 octets.
KeyResult<EVP_PKEY*> ed25519_from_seed(std::string_view seed);
KeyResult<EVP_PKEY*> ecdsa_from_parts(KeyAlgorithm curve, std::string_view q, std::string_view d);
KeyResult<EVP_PKEY*> rsa_from_parts(std::string_view n, std::string_view e, std::string_view d,
                                    std::string_view iqmp, std::string_view p, std::string_view q);

// The lines of a text, ended by LF, CR LF or a lone CR; the ends are not part of a line.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : m_rest(text) {}
  // False when the text is used up.
  bool next(std::string_view& line);

 private:
  std::string_view m_rest;
};

// Decodes Base64 text given as lines (blanks inside are skipped) into wiped memory; nullopt when
// the text is not Base64.
std::optional<SecretBytes> decode_base64_lines(const std::vector<std::string_view>& lines);

// Decrypts whole cipher blocks without padding into wiped memory; for GCM `tag` is checked.
// nullopt when the cipher refuses (for GCM a wrong key; for others a bad length).
std::optional<SecretBytes> decrypt_blocks(const EVP_CIPHER* cipher, const std::uint8_t* key,
                                          const std::uint8_t* iv, std::string_view encrypted,
                                          std::string_view tag);

// The text of OpenSSL's most recent error on this thread (the queue is cleared), or `fallback`.
std::string openssl_error(std::string_view fallback);

}  // namespace tessaly::ssh::detail

#pragma once
// Building OpenSSL keys from the SSH wire components of a decoded private key, shared by the
// OpenSSH decoder and the key class. Internal to the key module.

#include <string>
#include <string_view>

#include "commons/ssh/private_key.h"

namespace tessaly::ssh::detail {

inline KeyDecodeError malformed(std::string message) {
  return {KeyDecodeError::Reason::Malformed, std::move(message)};
}

// Each returns an owned EVP_PKEY or a Malformed error. Integers are SSH mpints (a leading zero
// allowed); points are uncompressed SEC1 octets.
KeyResult<EVP_PKEY*> ed25519_from_seed(std::string_view seed);
KeyResult<EVP_PKEY*> ecdsa_from_parts(KeyAlgorithm curve, std::string_view q, std::string_view d);
KeyResult<EVP_PKEY*> rsa_from_parts(std::string_view n, std::string_view e, std::string_view d,
                                    std::string_view iqmp, std::string_view p, std::string_view q);

// The text of OpenSSL's most recent error on this thread (the queue is cleared), or `fallback`.
std::string openssl_error(std::string_view fallback);

}  // namespace tessaly::ssh::detail

/*
 * Checks PEM material with OpenSSL before any client uses it. Each input is wrapped in a read-only
 * memory BIO and parsed with pass-phrase prompts refused, and the parsed objects are freed by
 * unique_ptr deleters. read_certificates serves both checks and leaves the error queue empty on
 * success. Each failing path reads and clears the queue, so stale errors do not leak into later
 * OpenSSL calls.
 */
#include "platform/kube/tls_material.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

namespace tessaly::kube::detail {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Certificate = std::unique_ptr<X509, X509Free>;
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// BIO_new_mem_buf reads the bytes in place, so pem must stay alive while the BIO is used.
Bio memory_bio(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// OpenSSL's reason for the last failure (its queue emptied), or `fallback`.
std::string openssl_reason(std::string_view fallback) {
  // Takes the newest queued error and falls back when there is no code or no reason string for it.
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : std::string(fallback);
  ERR_clear_error();
  return text;
}

// Refuses to prompt for a pass phrase: the key must not be encrypted.
int no_pass_phrase(char*, int, int, void*) { return -1; }

// Reads every certificate of `pem`; the first one is returned, none when there is none.
Result<Certificate> read_certificates(std::string_view pem, int& count) {
  const Bio bio = memory_bio(pem);
  if (!bio) return Error("out of memory");
  Certificate first;
  count = 0;
  // Each call consumes one PEM block. The loop stops at the first failed read, whether end of
  // input or a broken block, and the error queue tells which.
  for (;;) {
    Certificate cert(PEM_read_bio_X509(bio.get(), nullptr, no_pass_phrase, nullptr));
    if (!cert) break;
    if (!first) first = std::move(cert);
    ++count;
  }
  const unsigned long last = ERR_peek_last_error();
  // Running out of PEM blocks ends the loop normally; anything else is a broken block.
  if (ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE) {
    ERR_clear_error();
  } else if (last != 0) {
    return Error(openssl_reason("invalid PEM"));
  }
  // Input without any PEM block ends with the no-start-line error, so it reaches this check and is
  // reported as no certificate.
  if (count == 0) return Error("no certificate found");
  return first;
}

}  // namespace

Result<void> check_ca_certificates(const PemMaterial& ca) {
  int count = 0;
  // Only success matters here; the parsed certificate is discarded.
  if (auto read = read_certificates(ca.pem, count); !read) {
    return Error::format("Failed to load the CA certificates from {}: {}", ca.origin,
                         read.error().message());
  }
  return ok();
}

Result<void> check_client_pair(const PemMaterial& certificate, const SecretPemMaterial& key) {
  int count = 0;
  auto cert = read_certificates(certificate.pem, count);
  if (!cert) {
    return Error::format("Failed to load the client certificate from {}: {}", certificate.origin,
                         cert.error().message());
  }
  const Bio bio = memory_bio(key.pem.reveal());
  if (!bio) return Error("out of memory");
  const PrivateKey private_key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, no_pass_phrase, nullptr));
  if (!private_key) {
    return Error::format("Failed to load the client key from {}: {}", key.origin,
                         openssl_reason("no private key found"));
  }
  // Only the first certificate is matched against the key; any that follow are parsed but not
  // compared. A match returns 1, and the queue is cleared so the mismatch message stands alone.
  if (X509_check_private_key(cert->get(), private_key.get()) != 1) {
    ERR_clear_error();
    return Error::format("The client key from {} does not match the client certificate from {}",
                         key.origin, certificate.origin);
  }
  return ok();
}

}  // namespace tessaly::kube::detail

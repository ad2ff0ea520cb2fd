#include "commons/ssh/private_key.h"

#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "commons/ssh/key_parts.h"
#include "commons/ssh/wire.h"
#include "support/text.h"

namespace tessaly::ssh {
namespace {

using detail::malformed;
using Reason = KeyDecodeError::Reason;

std::string bn_bytes(const BIGNUM* bn) {
  std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

KeyResult<std::string> rsa_blob(EVP_PKEY* pkey) {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n) != 1 ||
      EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
    BN_free(n);
    BN_free(e);
    return tl::unexpected(malformed(detail::openssl_error("invalid RSA key")));
  }
  WireWriter writer;
  writer.string("ssh-rsa").mpint_unsigned(bn_bytes(e)).mpint_unsigned(bn_bytes(n));
  BN_free(n);
  BN_free(e);
  return writer.take();
}

KeyResult<std::string> ec_point(EVP_PKEY* pkey) {
  std::size_t len = 0;
  EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
  std::string point(len, '\0');
  if (len == 0 || EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY,
                                                  reinterpret_cast<unsigned char*>(point.data()),
                                                  point.size(), &len) != 1) {
    return tl::unexpected(malformed(detail::openssl_error("invalid ECDSA public key")));
  }
  point.resize(len);
  return point;
}

std::string_view curve_name(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::EcdsaP384:
      return "nistp384";
    case KeyAlgorithm::EcdsaP521:
      return "nistp521";
    default:
      return "nistp256";
  }
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

PrivateKey::~PrivateKey() { EVP_PKEY_free(m_pkey); }

KeyResult<std::shared_ptr<const PrivateKey>> PrivateKey::from_evp(EVP_PKEY* pkey) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(pkey, EVP_PKEY_free);
  KeyAlgorithm algorithm = KeyAlgorithm::Ed25519;
  WireWriter writer;
  switch (EVP_PKEY_get_base_id(pkey)) {
    case EVP_PKEY_ED25519: {
      std::string raw(32, '\0');
      std::size_t len = raw.size();
      if (EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(raw.data()), &len) !=
              1 ||
          len != 32) {
        return tl::unexpected(malformed(detail::openssl_error("invalid Ed25519 key")));
      }
      writer.string("ssh-ed25519").string(raw);
      break;
    }
    case EVP_PKEY_RSA: {
      auto blob = rsa_blob(pkey);
      if (!blob) return tl::unexpected(blob.error());
      if (EVP_PKEY_get_bits(pkey) < 1024) {
        return tl::unexpected(malformed("RSA keys shorter than 1024 bits are not supported"));
      }
      algorithm = KeyAlgorithm::Rsa;
      writer.raw(*blob);
      break;
    }
    case EVP_PKEY_EC: {
      char group[64] = {};
      if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                         nullptr) != 1) {
        return tl::unexpected(malformed(detail::openssl_error("invalid ECDSA key")));
      }
      const std::string_view name(group);
      if (name == "prime256v1" || name == "P-256") {
        algorithm = KeyAlgorithm::EcdsaP256;
      } else if (name == "secp384r1" || name == "P-384") {
        algorithm = KeyAlgorithm::EcdsaP384;
      } else if (name == "secp521r1" || name == "P-521") {
        algorithm = KeyAlgorithm::EcdsaP521;
      } else {
        return tl::unexpected(malformed(fmt::format("unsupported ECDSA curve {}", name)));
      }
      // SSH carries the uncompressed point form.
      EVP_PKEY_set_utf8_string_param(pkey, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT,
                                     "uncompressed");
      auto point = ec_point(pkey);
      if (!point) return tl::unexpected(point.error());
      const std::string curve(curve_name(algorithm));
      writer.string("ecdsa-sha2-" + curve).string(curve).string(*point);
      break;
    }
    default:
      return tl::unexpected(malformed("unsupported key type"));
  }
  return std::shared_ptr<const PrivateKey>(
      new PrivateKey(owned.release(), algorithm, writer.take()));
}

std::string_view PrivateKey::type_name() const {
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519:
      return "ssh-ed25519";
    case KeyAlgorithm::Rsa:
      return "ssh-rsa";
    case KeyAlgorithm::EcdsaP256:
      return "ecdsa-sha2-nistp256";
    case KeyAlgorithm::EcdsaP384:
      return "ecdsa-sha2-nistp384";
    case KeyAlgorithm::EcdsaP521:
      return "ecdsa-sha2-nistp521";
  }
  return "unknown";
}

std::string PrivateKey::algorithm_debug() const {
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519:
      return "Ed25519";
    case KeyAlgorithm::Rsa:
      return "Rsa { hash: None }";
    case KeyAlgorithm::EcdsaP256:
      return "Ecdsa { curve: NistP256 }";
    case KeyAlgorithm::EcdsaP384:
      return "Ecdsa { curve: NistP384 }";
    case KeyAlgorithm::EcdsaP521:
      return "Ecdsa { curve: NistP521 }";
  }
  return "Unknown";
}

std::string PrivateKey::fingerprint() const { return sha256_fingerprint(m_public_blob); }

SshResult<std::string> PrivateKey::sign(std::string_view data, std::uint32_t flags) const {
  const EVP_MD* md = nullptr;
  std::string_view name = type_name();
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519:
      break;
    case KeyAlgorithm::Rsa:
      if ((flags & k_sign_rsa_sha2_256) != 0) {
        md = EVP_sha256();
        name = "rsa-sha2-256";
      } else {
        md = EVP_sha512();
        name = "rsa-sha2-512";
      }
      break;
    case KeyAlgorithm::EcdsaP256:
      md = EVP_sha256();
      break;
    case KeyAlgorithm::EcdsaP384:
      md = EVP_sha384();
      break;
    case KeyAlgorithm::EcdsaP521:
      md = EVP_sha512();
      break;
  }
  const char* prefix =
      m_algorithm == KeyAlgorithm::Rsa ? "RSA signing failed: " : "signing failed: ";
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  std::size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, m_pkey) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, in, data.size()) != 1) {
    return fail(SshError::agent(prefix + detail::openssl_error("could not start")));
  }
  std::string signature(len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &len, in,
                     data.size()) != 1) {
    return fail(SshError::agent(prefix + detail::openssl_error("could not sign")));
  }
  signature.resize(len);
  WireWriter writer;
  writer.string(name);
  if (m_algorithm == KeyAlgorithm::Ed25519 || m_algorithm == KeyAlgorithm::Rsa) {
    writer.string(signature);
    return writer.take();
  }
  // ECDSA: OpenSSL gives DER; SSH wants string(mpint r, mpint s).
  const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
  if (sig == nullptr) {
    return fail(SshError::agent(prefix + detail::openssl_error("invalid ECDSA signature")));
  }
  WireWriter inner;
  inner.mpint_unsigned(bn_bytes(ECDSA_SIG_get0_r(sig)))
      .mpint_unsigned(bn_bytes(ECDSA_SIG_get0_s(sig)));
  ECDSA_SIG_free(sig);
  writer.string(inner.data());
  return writer.take();
}

namespace {

constexpr std::size_t k_secret_capacity = 64 * 1024;

// Appends a BIGNUM parameter of the key as an mpint, through wiped memory.
bool put_bn_param(WireWriter& writer, EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) {
    return false;
  }
  SecretBytes bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, bytes.data());
  BN_clear_free(bn);
  writer.mpint_unsigned(bytes.view());
  return true;
}

}  // namespace

SshResult<SecretBytes> PrivateKey::to_openssh_text() const {
  const auto export_error = [] {
    return fail(SshError::key_format(detail::openssl_error("could not export the key")));
  };
  WireWriter section(k_secret_capacity);
  std::uint32_t check = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&check), sizeof check);
  section.u32(check).u32(check).string(type_name());
  switch (m_algorithm) {
    case KeyAlgorithm::Ed25519: {
      SecretBytes secret(64);
      std::size_t length = 32;
      if (EVP_PKEY_get_raw_private_key(m_pkey, secret.data(), &length) != 1 || length != 32) {
        return export_error();
      }
      WireReader blob(m_public_blob);
      std::string_view type, pk;
      blob.string(type);
      blob.string(pk);
      std::memcpy(secret.data() + 32, pk.data(), 32);
      section.string(pk).string(secret.view());
      break;
    }
    case KeyAlgorithm::Rsa:
      if (!put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_N) ||
          !put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_E) ||
          !put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_D) ||
          !put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1) ||
          !put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_FACTOR1) ||
          !put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_RSA_FACTOR2)) {
        return export_error();
      }
      break;
    default: {
      // The public blob already holds string(type) string(curve) string(Q).
      section.raw(std::string_view(m_public_blob).substr(4 + type_name().size()));
      if (!put_bn_param(section, m_pkey, OSSL_PKEY_PARAM_PRIV_KEY)) {
        return export_error();
      }
    }
  }
  section.string("");
  for (std::uint8_t pad = 1; section.data().size() % 8 != 0; ++pad) {
    section.u8(pad);
  }
  WireWriter container(k_secret_capacity);
  container.raw(std::string_view("openssh-key-v1\0", 15))
      .string("none")
      .string("none")
      .string("")
      .u32(1)
      .string(m_public_blob)
      .string(section.data());
  const std::string_view raw = container.data();
  SecretBytes base64(4 * ((raw.size() + 2) / 3) + 1);
  const int encoded =
      EVP_EncodeBlock(base64.data(), reinterpret_cast<const unsigned char*>(raw.data()),
                      static_cast<int>(raw.size()));
  base64.truncate(static_cast<std::size_t>(encoded));
  constexpr std::string_view k_begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  constexpr std::string_view k_end = "-----END OPENSSH PRIVATE KEY-----\n";
  constexpr std::size_t k_line = 70;
  const std::size_t lines = (base64.size() + k_line - 1) / k_line;
  SecretBytes text(k_begin.size() + base64.size() + lines + k_end.size() + 1);
  std::size_t at = 0;
  const auto put = [&](std::string_view part) {
    std::memcpy(text.data() + at, part.data(), part.size());
    at += part.size();
  };
  put(k_begin);
  for (std::size_t i = 0; i < base64.size(); i += k_line) {
    put(base64.view().substr(i, k_line));
    put("\n");
  }
  put(k_end);
  text.data()[at] = 0;
  text.truncate(at);
  return text;
}

std::string sha256_fingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  std::string text = base64_encode({reinterpret_cast<const char*>(digest), sizeof digest});
  while (!text.empty() && text.back() == '=') {
    text.pop_back();
  }
  return "SHA256:" + text;
}

std::optional<std::string> plain_public_blob(std::string_view blob) {
  WireReader reader(blob);
  std::string_view type;
  if (!reader.string(type)) {
    return std::nullopt;
  }
  constexpr std::string_view k_cert_suffix = "-cert-v01@openssh.com";
  if (type.size() <= k_cert_suffix.size() ||
      type.substr(type.size() - k_cert_suffix.size()) != k_cert_suffix) {
    return std::string(blob);
  }
  const std::string_view base = type.substr(0, type.size() - k_cert_suffix.size());
  std::string_view nonce, a, b;
  if (!reader.string(nonce)) {
    return std::nullopt;
  }
  WireWriter writer;
  writer.string(base);
  if (base == "ssh-ed25519") {
    if (!reader.string(a)) return std::nullopt;
    writer.string(a);
  } else if (base == "ssh-rsa") {
    if (!reader.mpint(a) || !reader.mpint(b)) return std::nullopt;
    writer.string(a).string(b);
  } else if (base.substr(0, 11) == "ecdsa-sha2-") {
    if (!reader.string(a) || !reader.string(b)) return std::nullopt;
    writer.string(a).string(b);
  } else {
    return std::nullopt;
  }
  return writer.take();
}

namespace {

constexpr std::string_view k_putty = "PuTTY-User-Key-File-";
constexpr std::array<std::string_view, 4> k_openssl_markers = {
    "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN PRIVATE KEY-----",
    "-----BEGIN ENCRYPTED PRIVATE KEY-----", "-----BEGIN EC PRIVATE KEY-----"};

// Hands the passphrase to OpenSSL; without one, refuses (OpenSSL would otherwise prompt).
int passphrase_callback(char* buffer, int size, int /*rwflag*/, void* user) {
  const auto* passphrase = static_cast<const std::optional<std::string_view>*>(user);
  if (passphrase == nullptr || !*passphrase || (*passphrase)->size() > static_cast<size_t>(size)) {
    return -1;
  }
  std::memcpy(buffer, (*passphrase)->data(), (*passphrase)->size());
  return static_cast<int>((*passphrase)->size());
}

}  // namespace

bool is_putty_key_text(std::string_view text) { return text.starts_with(k_putty); }

KeyResult<std::shared_ptr<const PrivateKey>> PrivateKey::decode_any(
    std::string_view text, std::optional<std::string_view> passphrase) {
  if (is_putty_key_text(text)) {
    return decode_putty(text, passphrase);
  }
  if (text.find("-----BEGIN OPENSSH PRIVATE KEY-----") != std::string_view::npos) {
    return decode_openssh(text, passphrase);
  }
  bool known = false;
  for (const auto marker : k_openssl_markers) {
    known = known || text.find(marker) != std::string_view::npos;
  }
  if (!known) {
    return tl::unexpected(KeyDecodeError{Reason::Unrecognised, "Could not read key"});
  }
  const bool encrypted =
      text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos ||
      text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string_view::npos;
  if (encrypted && !passphrase) {
    return tl::unexpected(KeyDecodeError{Reason::NeedsPassphrase, "The key is encrypted"});
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
  EVP_PKEY* pkey =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, passphrase_callback, &passphrase) : nullptr;
  if (pkey == nullptr) {
    detail::openssl_error("");
    if (encrypted) {
      return tl::unexpected(KeyDecodeError{Reason::BadPassphrase,
                                           "failed to decrypt private key (check the passphrase)"});
    }
    return tl::unexpected(KeyDecodeError{Reason::Malformed, "Could not read key"});
  }
  return from_evp(pkey);
}

}  // namespace tessaly::ssh

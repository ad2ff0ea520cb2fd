// What the key decoders share: OpenSSL keys from SSH wire components, key text lines, Base64
// and block decryption into wiped memory.

#include "commons/ssh/key_parts.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tessaly::ssh::detail {
namespace {

struct BnDeleter {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

// An mpint's magnitude as a BIGNUM in secure memory (it is cleared when freed).
Bn secret_bn(std::string_view mpint) {
  Bn bn(BN_secure_new());
  if (bn && BN_bin2bn(reinterpret_cast<const unsigned char*>(mpint.data()),
                      static_cast<int>(mpint.size()), bn.get()) == nullptr) {
    bn.reset();
  }
  return bn;
}

struct ParamsDeleter {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct BuilderDeleter {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct CtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

KeyResult<EVP_PKEY*> from_params(const char* type, OSSL_PARAM_BLD* builder, bool check_pair) {
  std::unique_ptr<OSSL_PARAM, ParamsDeleter> params(OSSL_PARAM_BLD_to_param(builder));
  std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* pkey = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params.get()) != 1) {
    return tl::unexpected(malformed(openssl_error(std::string("invalid ") + type + " key")));
  }
  if (check_pair) {
    std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> check(
        EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!check || EVP_PKEY_pairwise_check(check.get()) != 1) {
      EVP_PKEY_free(pkey);
      return tl::unexpected(
          malformed(openssl_error("the public key does not match the private key")));
    }
  }
  return pkey;
}

}  // namespace

std::string openssl_error(std::string_view fallback) {
  const unsigned long code = ERR_peek_last_error();
  std::string text(fallback);
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : buffer;
  }
  ERR_clear_error();
  return text;
}

std::optional<KeyAlgorithm> ecdsa_algorithm(std::string_view type) {
  if (type == "ecdsa-sha2-nistp256") return KeyAlgorithm::EcdsaP256;
  if (type == "ecdsa-sha2-nistp384") return KeyAlgorithm::EcdsaP384;
  if (type == "ecdsa-sha2-nistp521") return KeyAlgorithm::EcdsaP521;
  return std::nullopt;
}

bool TextLines::next(std::string_view& line) {
  if (m_rest.empty()) {
    return false;
  }
  const std::size_t end = m_rest.find_first_of("\r\n");
  line = m_rest.substr(0, end);
  if (end == std::string_view::npos) {
    m_rest = {};
    return true;
  }
  const bool crlf = m_rest[end] == '\r' && end + 1 < m_rest.size() && m_rest[end + 1] == '\n';
  m_rest.remove_prefix(end + (crlf ? 2 : 1));
  return true;
}

std::optional<SecretBytes> decode_base64_lines(const std::vector<std::string_view>& lines) {
  std::size_t total = 0;
  for (const auto line : lines) total += line.size();
  SecretBytes out(total / 4 * 3 + 3);
  std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                      EVP_ENCODE_CTX_free);
  if (!ctx) {
    return std::nullopt;
  }
  EVP_DecodeInit(ctx.get());
  std::size_t written = 0;
  int n = 0;
  for (const auto line : lines) {
    if (EVP_DecodeUpdate(ctx.get(), out.data() + written, &n,
                         reinterpret_cast<const unsigned char*>(line.data()),
                         static_cast<int>(line.size())) < 0) {
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  if (EVP_DecodeFinal(ctx.get(), out.data() + written, &n) < 0) {
    return std::nullopt;
  }
  out.truncate(written + static_cast<std::size_t>(n));
  return out;
}

std::optional<SecretBytes> decrypt_blocks(const EVP_CIPHER* cipher, const std::uint8_t* key,
                                          const std::uint8_t* iv, std::string_view encrypted,
                                          std::string_view tag) {
  const auto block = static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher));
  SecretBytes plain(encrypted.size() + block);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int len = 0;
  int final_len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key, iv) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain.data(), &len,
                              reinterpret_cast<const unsigned char*>(encrypted.data()),
                              static_cast<int>(encrypted.size())) == 1;
  if (ok && !tag.empty()) {
    ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()),
                             const_cast<char*>(tag.data())) == 1;
  }
  if (!ok || EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &final_len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  plain.truncate(static_cast<std::size_t>(len + final_len));
  return plain;
}

KeyResult<EVP_PKEY*> ed25519_from_seed(std::string_view seed) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (pkey == nullptr) {
    return tl::unexpected(malformed(openssl_error("invalid Ed25519 key")));
  }
  return pkey;
}

KeyResult<EVP_PKEY*> ecdsa_from_parts(KeyAlgorithm curve, std::string_view q, std::string_view d) {
  const char* group = curve == KeyAlgorithm::EcdsaP256   ? "P-256"
                      : curve == KeyAlgorithm::EcdsaP384 ? "P-384"
                                                         : "P-521";
  Bn priv = secret_bn(d);
  std::unique_ptr<OSSL_PARAM_BLD, BuilderDeleter> builder(OSSL_PARAM_BLD_new());
  if (!priv || !builder ||
      OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, q.data(),
                                       q.size()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get()) != 1) {
    return tl::unexpected(malformed(openssl_error("invalid ECDSA key")));
  }
  return from_params("EC", builder.get(), true);
}

KeyResult<EVP_PKEY*> rsa_from_parts(std::string_view n, std::string_view e, std::string_view d,
                                    std::string_view iqmp, std::string_view p, std::string_view q) {
  for (const auto& [name, part] : {std::pair{"modulus", n},
                                   {"exponent", e},
                                   {"private exponent", d},
                                   {"prime p", p},
                                   {"prime q", q}}) {
    if (part.empty()) {
      return tl::unexpected(malformed(fmt::format("invalid RSA {}: empty value", name)));
    }
  }
  Bn bn_n = secret_bn(n), bn_e = secret_bn(e), bn_d = secret_bn(d), bn_p = secret_bn(p),
     bn_q = secret_bn(q), bn_iqmp = secret_bn(iqmp);
  Bn dmp1(BN_secure_new()), dmq1(BN_secure_new()), tmp(BN_secure_new());
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> bn_ctx(BN_CTX_secure_new(), BN_CTX_free);
  // The CRT exponents are not stored in the file; computing them makes signing fast.
  const bool computed = bn_n && bn_e && bn_d && bn_p && bn_q && bn_iqmp && dmp1 && dmq1 && tmp &&
                        bn_ctx && BN_sub(tmp.get(), bn_p.get(), BN_value_one()) == 1 &&
                        BN_mod(dmp1.get(), bn_d.get(), tmp.get(), bn_ctx.get()) == 1 &&
                        BN_sub(tmp.get(), bn_q.get(), BN_value_one()) == 1 &&
                        BN_mod(dmq1.get(), bn_d.get(), tmp.get(), bn_ctx.get()) == 1;
  std::unique_ptr<OSSL_PARAM_BLD, BuilderDeleter> builder(OSSL_PARAM_BLD_new());
  if (!computed || !builder ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn_iqmp.get()) != 1) {
    return tl::unexpected(malformed(openssl_error("could not rebuild RSA key")));
  }
  return from_params("RSA", builder.get(), false);
}

}  // namespace tessaly::ssh::detail

// The OpenSSH private key format: the PEM block, the openssh-key-v1 container, bcrypt-pbkdf key
// derivation and AES decryption of the private section.

#include <array>
#include <vector>

#include <botan/pwdhash.h>
#include <openssl/evp.h>

#include "commons/ssh/key_parts.h"
#include "commons/ssh/wire.h"
#include "support/text.h"

namespace tessaly::ssh {
namespace {

using detail::malformed;
using Reason = KeyDecodeError::Reason;

constexpr std::string_view k_begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view k_end = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view k_magic{"openssh-key-v1\0", 15};

struct CipherSpec {
  std::string_view name;
  const EVP_CIPHER* (*cipher)();
  std::size_t key_len;
  std::size_t iv_len;
  std::size_t block;
  std::size_t tag_len;
};

constexpr std::array k_ciphers = {
    CipherSpec{"aes128-ctr", EVP_aes_128_ctr, 16, 16, 16, 0},
    CipherSpec{"aes192-ctr", EVP_aes_192_ctr, 24, 16, 16, 0},
    CipherSpec{"aes256-ctr", EVP_aes_256_ctr, 32, 16, 16, 0},
    CipherSpec{"aes128-cbc", EVP_aes_128_cbc, 16, 16, 16, 0},
    CipherSpec{"aes192-cbc", EVP_aes_192_cbc, 24, 16, 16, 0},
    CipherSpec{"aes256-cbc", EVP_aes_256_cbc, 32, 16, 16, 0},
    CipherSpec{"aes256-gcm@openssh.com", EVP_aes_256_gcm, 32, 12, 16, 16},
};

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

// The Base64 body between the markers, decoded. Lines before the opening marker are skipped.
KeyResult<SecretBytes> pem_body(std::string_view text) {
  detail::TextLines lines(text);
  std::vector<std::string_view> body;
  bool in_body = false;
  bool ended = false;
  std::string_view line;
  while (!ended && lines.next(line)) {
    line = trim_line(line);
    if (!in_body) {
      in_body = line == k_begin;
    } else if (line == k_end) {
      ended = true;
    } else {
      body.push_back(line);
    }
  }
  if (!in_body) {
    return tl::unexpected(KeyDecodeError{Reason::Unrecognised, "Could not read key"});
  }
  if (!ended) {
    return tl::unexpected(malformed("the key's end marker is missing"));
  }
  auto decoded = detail::decode_base64_lines(body);
  if (!decoded) {
    return tl::unexpected(malformed("the key's Base64 text is invalid"));
  }
  return std::move(*decoded);
}

KeyResult<SecretBytes> derive_key_iv(std::string_view passphrase, std::string_view kdf_options,
                                     const CipherSpec& spec) {
  WireReader reader(kdf_options);
  std::string_view salt;
  std::uint32_t rounds = 0;
  if (!reader.string(salt) || !reader.u32(rounds) || !reader.at_end() || rounds == 0) {
    return tl::unexpected(malformed("invalid bcrypt key-derivation options"));
  }
  SecretBytes out(spec.key_len + spec.iv_len);
  try {
    auto family = Botan::PasswordHashFamily::create_or_throw("Bcrypt-PBKDF");
    auto hash = family->from_iterations(rounds);
    hash->derive_key(out.data(), out.size(), passphrase.data(), passphrase.size(),
                     reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size());
  } catch (const std::exception& e) {
    return tl::unexpected(malformed(std::string("bcrypt key derivation failed: ") + e.what()));
  }
  return out;
}

KeyResult<SecretBytes> decrypt_section(std::string_view encrypted, std::string_view tag,
                                       const SecretBytes& key_iv, const CipherSpec& spec) {
  if (encrypted.size() % spec.block != 0) {
    return tl::unexpected(malformed("the encrypted private section has an invalid length"));
  }
  auto plain = detail::decrypt_blocks(spec.cipher(), key_iv.data(), key_iv.data() + spec.key_len,
                                      encrypted, tag);
  if (!plain) {
    // For GCM a wrong passphrase shows up here, as an authentication failure.
    return tl::unexpected(
        KeyDecodeError{spec.tag_len > 0 ? Reason::BadPassphrase : Reason::Malformed,
                       "could not decrypt the private section (wrong passphrase?)"});
  }
  return std::move(*plain);
}

// Reads the key fields of the private section and builds the OpenSSL key.
KeyResult<EVP_PKEY*> read_private_fields(WireReader& reader, std::string_view type) {
  const auto truncated = [] { return tl::unexpected(malformed("truncated private key data")); };
  if (type == "ssh-ed25519") {
    std::string_view pk;
    std::string_view sk;
    if (!reader.string(pk) || !reader.string(sk)) return truncated();
    if (pk.size() != 32 || sk.size() != 64 || sk.substr(32) != pk) {
      return tl::unexpected(malformed("invalid Ed25519 key data"));
    }
    return detail::ed25519_from_seed(sk.substr(0, 32));
  }
  if (type == "ssh-rsa") {
    std::string_view n, e, d, iqmp, p, q;
    if (!reader.mpint(n) || !reader.mpint(e) || !reader.mpint(d) || !reader.mpint(iqmp) ||
        !reader.mpint(p) || !reader.mpint(q)) {
      return truncated();
    }
    return detail::rsa_from_parts(n, e, d, iqmp, p, q);
  }
  if (const auto curve = detail::ecdsa_algorithm(type)) {
    std::string_view curve_name, point, d;
    if (!reader.string(curve_name) || !reader.string(point) || !reader.mpint(d)) {
      return truncated();
    }
    if (type.substr(11) != curve_name) {
      return tl::unexpected(malformed("the ECDSA curve does not match the key type"));
    }
    return detail::ecdsa_from_parts(*curve, point, d);
  }
  return tl::unexpected(malformed(fmt::format("unsupported key type {}", debug_quote(type))));
}

KeyResult<std::shared_ptr<const PrivateKey>> parse_private_section(std::string_view section,
                                                                   std::string_view public_blob,
                                                                   bool encrypted) {
  WireReader reader(section);
  std::uint32_t check1 = 0;
  std::uint32_t check2 = 0;
  if (!reader.u32(check1) || !reader.u32(check2)) {
    return tl::unexpected(malformed("truncated private key data"));
  }
  if (check1 != check2) {
    if (encrypted) {
      return tl::unexpected(KeyDecodeError{Reason::BadPassphrase,
                                           "wrong passphrase: the decrypted check values differ"});
    }
    return tl::unexpected(malformed("the private key's check values differ"));
  }
  std::string_view type;
  if (!reader.string(type)) {
    return tl::unexpected(malformed("truncated private key data"));
  }
  auto pkey = read_private_fields(reader, type);
  if (!pkey) {
    return tl::unexpected(pkey.error());
  }
  auto key = PrivateKey::from_evp(*pkey);
  if (!key) {
    return key;
  }
  std::string_view comment;
  if (!reader.string(comment)) {
    return tl::unexpected(malformed("truncated private key data"));
  }
  std::uint8_t expected = 1;
  std::uint8_t pad = 0;
  while (reader.u8(pad)) {
    if (pad != expected++) {
      return tl::unexpected(malformed("invalid padding after the private key"));
    }
  }
  if ((*key)->public_blob() != public_blob) {
    return tl::unexpected(malformed("the public key does not match the private key"));
  }
  return key;
}

}  // namespace

KeyResult<std::shared_ptr<const PrivateKey>> PrivateKey::decode_openssh(
    std::string_view text, std::optional<std::string_view> passphrase) {
  auto body = pem_body(text);
  if (!body) {
    return tl::unexpected(body.error());
  }
  WireReader reader(body->view());
  std::string_view magic, cipher, kdf, kdf_options, public_blob, section;
  std::uint32_t count = 0;
  if (!reader.bytes(k_magic.size(), magic) || magic != k_magic) {
    return tl::unexpected(malformed("not an openssh-key-v1 key"));
  }
  if (!reader.string(cipher) || !reader.string(kdf) || !reader.string(kdf_options) ||
      !reader.u32(count)) {
    return tl::unexpected(malformed("truncated key header"));
  }
  if (count != 1) {
    return tl::unexpected(malformed(fmt::format("expected exactly one key, found {}", count)));
  }
  if (!reader.string(public_blob) || !reader.string(section)) {
    return tl::unexpected(malformed("truncated key data"));
  }
  if (cipher == "none") {
    if (kdf != "none" || !reader.at_end()) {
      return tl::unexpected(malformed("invalid unencrypted key container"));
    }
    return parse_private_section(section, public_blob, false);
  }
  const CipherSpec* spec = nullptr;
  for (const auto& candidate : k_ciphers) {
    if (candidate.name == cipher) spec = &candidate;
  }
  if (spec == nullptr) {
    return tl::unexpected(malformed(fmt::format("unsupported cipher {}", debug_quote(cipher))));
  }
  if (kdf != "bcrypt") {
    return tl::unexpected(
        malformed(fmt::format("unsupported key derivation {}", debug_quote(kdf))));
  }
  std::string_view tag;
  if (!reader.bytes(spec->tag_len, tag) || !reader.at_end()) {
    return tl::unexpected(malformed("invalid encrypted key container"));
  }
  if (!passphrase) {
    return tl::unexpected(
        KeyDecodeError{Reason::NeedsPassphrase, "encrypted key requires a passphrase"});
  }
  auto key_iv = derive_key_iv(*passphrase, kdf_options, *spec);
  if (!key_iv) {
    return tl::unexpected(key_iv.error());
  }
  auto plain = decrypt_section(section, tag, *key_iv, *spec);
  if (!plain) {
    return tl::unexpected(plain.error());
  }
  return parse_private_section(plain->view(), public_blob, true);
}

}  // namespace tessaly::ssh

// PuTTY private key files (PPK), versions 2 and 3: the text layout, the key derivation of each
// version (SHA-1 for 2, Argon2 for 3), AES-256-CBC decryption of the private blob, and the MAC
// over the key's fields, which is checked before any key is built from them.

#include <charconv>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <botan/pwdhash.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "commons/ssh/key_parts.h"
#include "commons/ssh/wire.h"
#include "support/text.h"

namespace tessaly::ssh {
namespace {

using detail::malformed;
using Reason = KeyDecodeError::Reason;

constexpr std::string_view k_header = "PuTTY-User-Key-File-";
constexpr std::string_view k_v2_mac_key_prefix = "putty-private-key-file-mac-key";
constexpr std::size_t k_cipher_key_len = 32;  // aes256-cbc
constexpr std::size_t k_iv_len = 16;
constexpr std::size_t k_block = 16;
constexpr std::size_t k_v3_mac_key_len = 32;

// Bounds on the Argon2 cost a file may ask for, checked before anything is allocated: the file
// names its own cost, and the listeners of the HTTP-01 probe each decode the key at the same
// time. puttygen writes 8 MiB and the passes that take it about 100 ms (tens of passes).
constexpr std::uint64_t k_max_argon2_memory_kib = 256 * 1024;
// Memory times passes bounds the time: 2^24 KiB (8 MiB with 2048 passes, or 256 MiB with 64)
// takes Botan some tens of seconds.
constexpr std::uint64_t k_max_argon2_work_kib = std::uint64_t{1} << 24;
constexpr std::uint64_t k_max_argon2_parallelism = 64;

KeyDecodeError unsupported(std::string message) {
  return {Reason::Unsupported, std::move(message)};
}

struct Argon2Params {
  std::string_view flavour;  // "Argon2id", "Argon2i" or "Argon2d", also Botan's name
  std::uint64_t memory_kib = 0;
  std::uint64_t passes = 0;
  std::uint64_t parallelism = 0;
  std::string salt;
};

struct PpkFile {
  int version = 0;
  std::string_view algorithm;
  std::string_view encryption;
  std::string_view comment;
  SecretBytes public_blob;
  std::optional<Argon2Params> argon2;  // version 3, encrypted
  SecretBytes private_blob;            // as stored: encrypted, or the key itself
  std::string mac;
};

bool is_encrypted(const PpkFile& file) { return file.encryption != "none"; }

bool known_key_type(std::string_view type) {
  return type == "ssh-ed25519" || type == "ssh-rsa" || detail::ecdsa_algorithm(type).has_value();
}

// A whole unsigned decimal number, no sign or blanks.
std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> hex_bytes(std::string_view text) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

// The file's lines, read in the fixed order PuTTY writes them.
class PpkReader {
 public:
  explicit PpkReader(std::string_view text) : m_lines(text) {}

  // The next line split at its first ": " into a name and a value.
  bool line(std::string_view& name, std::string_view& value) {
    std::string_view line;
    if (!m_lines.next(line)) return false;
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) return false;
    name = line.substr(0, colon);
    value = line.substr(colon + 2);
    return true;
  }

  // The value of the next line, which must be "<name>: <value>".
  KeyResult<std::string_view> field(std::string_view name) {
    std::string_view found, value;
    if (!line(found, value) || found != name) {
      return tl::unexpected(
          malformed(fmt::format("the PuTTY key file lacks its \"{}\" line", name)));
    }
    return value;
  }

  KeyResult<std::uint64_t> number(std::string_view name) {
    auto value = field(name);
    if (!value) return tl::unexpected(value.error());
    const auto parsed = decimal(*value);
    if (!parsed) {
      return tl::unexpected(
          malformed(fmt::format("the PuTTY key file's \"{}\" is not a number", name)));
    }
    return *parsed;
  }

  // "<Part>-Lines: <n>" and the n lines of Base64 after it, decoded; `part` is "Public" or
  // "Private".
  KeyResult<SecretBytes> blob(std::string_view part) {
    auto count = number(fmt::format("{}-Lines", part));
    if (!count) return tl::unexpected(count.error());
    std::vector<std::string_view> lines;
    std::string_view line;
    for (std::uint64_t i = 0; i < *count; ++i) {
      if (!m_lines.next(line)) {
        return tl::unexpected(
            malformed(fmt::format("the PuTTY key file's {} lines are cut short", part)));
      }
      lines.push_back(line);
    }
    auto decoded = detail::decode_base64_lines(lines);
    if (!decoded) {
      return tl::unexpected(
          malformed(fmt::format("the PuTTY key file's {} lines are not Base64", part)));
    }
    return std::move(*decoded);
  }

 private:
  detail::TextLines m_lines;
};

KeyResult<Argon2Params> read_argon2(PpkReader& reader) {
  auto flavour = reader.field("Key-Derivation");
  if (!flavour) return tl::unexpected(flavour.error());
  if (*flavour != "Argon2id" && *flavour != "Argon2i" && *flavour != "Argon2d") {
    return tl::unexpected(
        unsupported(fmt::format("unsupported PuTTY key derivation {}", debug_quote(*flavour))));
  }
  Argon2Params params;
  params.flavour = *flavour;
  for (const auto& [name, target] : {std::pair{"Argon2-Memory", &params.memory_kib},
                                     {"Argon2-Passes", &params.passes},
                                     {"Argon2-Parallelism", &params.parallelism}}) {
    auto value = reader.number(name);
    if (!value) return tl::unexpected(value.error());
    *target = *value;
  }
  auto salt_hex = reader.field("Argon2-Salt");
  if (!salt_hex) return tl::unexpected(salt_hex.error());
  auto salt = hex_bytes(*salt_hex);
  if (!salt) {
    return tl::unexpected(malformed("the PuTTY key file's Argon2 salt is not hexadecimal"));
  }
  params.salt = std::move(*salt);
  // Argon2 itself needs 8 KiB per lane and one pass at least.
  const bool valid = params.passes >= 1 && params.parallelism >= 1 &&
                     params.parallelism <= k_max_argon2_parallelism &&
                     params.memory_kib >= 8 * params.parallelism;
  if (!valid || params.memory_kib > k_max_argon2_memory_kib ||
      params.passes > k_max_argon2_work_kib / params.memory_kib) {
    return tl::unexpected(unsupported(fmt::format(
        "the PuTTY key's Argon2 cost is out of bounds (memory {} KiB, passes {}, parallelism {}): "
        "at most {} KiB of memory, memory times passes at most {} KiB, 1 to {} lanes of 8 KiB "
        "or more",
        params.memory_kib, params.passes, params.parallelism, k_max_argon2_memory_kib,
        k_max_argon2_work_kib, k_max_argon2_parallelism)));
  }
  return params;
}

KeyResult<PpkFile> read_file(std::string_view text) {
  PpkReader reader(text);
  PpkFile file;
  std::string_view header, algorithm;
  if (!reader.line(header, algorithm) || header.substr(0, k_header.size()) != k_header) {
    return tl::unexpected(malformed("the PuTTY key file's first line is not its header"));
  }
  const std::string_view version = header.substr(k_header.size());
  if (version != "2" && version != "3") {
    return tl::unexpected(
        unsupported(fmt::format("unsupported PuTTY key file version {}", debug_quote(version))));
  }
  file.version = version == "2" ? 2 : 3;
  file.algorithm = algorithm;
  if (!known_key_type(file.algorithm)) {
    return tl::unexpected(
        unsupported(fmt::format("unsupported PuTTY key type {}", debug_quote(file.algorithm))));
  }
  auto encryption = reader.field("Encryption");
  if (!encryption) return tl::unexpected(encryption.error());
  if (*encryption != "none" && *encryption != "aes256-cbc") {
    return tl::unexpected(
        unsupported(fmt::format("unsupported PuTTY key cipher {}", debug_quote(*encryption))));
  }
  file.encryption = *encryption;
  auto comment = reader.field("Comment");
  if (!comment) return tl::unexpected(comment.error());
  file.comment = *comment;
  auto public_blob = reader.blob("Public");
  if (!public_blob) return tl::unexpected(public_blob.error());
  file.public_blob = std::move(*public_blob);
  if (file.version == 3 && is_encrypted(file)) {
    auto argon2 = read_argon2(reader);
    if (!argon2) return tl::unexpected(argon2.error());
    file.argon2 = std::move(*argon2);
  }
  auto private_blob = reader.blob("Private");
  if (!private_blob) return tl::unexpected(private_blob.error());
  file.private_blob = std::move(*private_blob);
  auto mac = reader.field("Private-MAC");
  if (!mac) return tl::unexpected(mac.error());
  auto mac_bytes = hex_bytes(*mac);
  const std::size_t mac_len = file.version == 2 ? 20 : 32;
  if (!mac_bytes || mac_bytes->size() != mac_len) {
    return tl::unexpected(malformed(
        fmt::format("the PuTTY key file's MAC is not {} hexadecimal digits", 2 * mac_len)));
  }
  file.mac = std::move(*mac_bytes);
  if (is_encrypted(file) && file.private_blob.size() % k_block != 0) {
    return tl::unexpected(malformed("the PuTTY key's encrypted blob has an invalid length"));
  }
  return file;
}

bool sha1_into(std::uint8_t* out, std::initializer_list<std::string_view> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr) == 1;
  for (const auto part : parts) {
    ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  }
  return ok && EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
}

// The cipher key, the IV and the MAC key of a file, one after another in `material`.
struct FileKeys {
  SecretBytes material;
  std::size_t cipher_key_len = 0;
  std::size_t iv_len = 0;

  const std::uint8_t* cipher_key() const { return material.data(); }
  const std::uint8_t* iv() const { return material.data() + cipher_key_len; }
  std::string_view mac_key() const { return material.view().substr(cipher_key_len + iv_len); }
};

// Version 2: the cipher key is SHA-1(0 || passphrase) then SHA-1(1 || passphrase) cut to 32
// bytes, the IV zero, the MAC key SHA-1("putty-private-key-file-mac-key" || passphrase); an
// unencrypted file uses the empty passphrase for its MAC key.
KeyResult<FileKeys> derive_v2(const PpkFile& file, std::string_view passphrase) {
  constexpr std::size_t k_sha1 = 20;
  FileKeys keys;
  const std::string_view pass = is_encrypted(file) ? passphrase : std::string_view{};
  if (is_encrypted(file)) {
    keys.cipher_key_len = k_cipher_key_len;
    keys.iv_len = k_iv_len;
  }
  keys.material = SecretBytes(keys.cipher_key_len + keys.iv_len + k_sha1);
  SecretBytes hashes(2 * k_sha1);
  bool ok = true;
  if (is_encrypted(file)) {
    constexpr std::string_view k_zero("\0\0\0\0", 4);
    constexpr std::string_view k_one("\0\0\0\1", 4);
    ok = sha1_into(hashes.data(), {k_zero, pass}) &&
         sha1_into(hashes.data() + k_sha1, {k_one, pass});
    std::memcpy(keys.material.data(), hashes.data(), k_cipher_key_len);
    std::memset(keys.material.data() + k_cipher_key_len, 0, k_iv_len);
  }
  ok = ok && sha1_into(keys.material.data() + keys.cipher_key_len + keys.iv_len,
                       {k_v2_mac_key_prefix, pass});
  if (!ok) {
    return tl::unexpected(malformed(detail::openssl_error("SHA-1 failed")));
  }
  return keys;
}

// Version 3: Argon2 with the file's parameters gives the cipher key, IV and MAC key in one
// output; an unencrypted file has none of them (its MAC key is empty).
KeyResult<FileKeys> derive_v3(const PpkFile& file, std::string_view passphrase) {
  FileKeys keys;
  if (!file.argon2) {
    return keys;
  }
  const Argon2Params& params = *file.argon2;
  keys.cipher_key_len = k_cipher_key_len;
  keys.iv_len = k_iv_len;
  keys.material = SecretBytes(k_cipher_key_len + k_iv_len + k_v3_mac_key_len);
  try {
    auto family = Botan::PasswordHashFamily::create_or_throw(std::string(params.flavour));
    auto hash = family->from_params(params.memory_kib, params.passes, params.parallelism);
    hash->derive_key(keys.material.data(), keys.material.size(), passphrase.data(),
                     passphrase.size(), reinterpret_cast<const std::uint8_t*>(params.salt.data()),
                     params.salt.size());
  } catch (const std::exception& e) {
    return tl::unexpected(malformed(std::string("Argon2 key derivation failed: ") + e.what()));
  }
  return keys;
}

// HMAC (SHA-1 for version 2, SHA-256 for 3) over the file's fields, each as an SSH string: the
// key type, the cipher name, the comment, the public blob and the private blob in the clear,
// padding included.
KeyResult<bool> mac_matches(const PpkFile& file, std::string_view mac_key,
                            std::string_view private_plain) {
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                        EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(
      mac ? EVP_MAC_CTX_new(mac.get()) : nullptr, EVP_MAC_CTX_free);
  std::string digest = file.version == 2 ? "SHA1" : "SHA256";
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest.data(), 0),
      OSSL_PARAM_construct_end()};
  // HMAC takes an empty key, but OpenSSL wants a pointer to it.
  static const unsigned char k_no_key = 0;
  const auto* key =
      mac_key.empty() ? &k_no_key : reinterpret_cast<const unsigned char*>(mac_key.data());
  bool ok = ctx && EVP_MAC_init(ctx.get(), key, mac_key.size(), params) == 1;
  for (const auto field :
       {file.algorithm, file.encryption, file.comment, file.public_blob.view(), private_plain}) {
    const std::uint32_t size = static_cast<std::uint32_t>(field.size());
    const unsigned char length[4] = {
        static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
        static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
    ok = ok && EVP_MAC_update(ctx.get(), length, sizeof length) == 1 &&
         EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(field.data()),
                        field.size()) == 1;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  std::size_t out_len = 0;
  if (!ok || EVP_MAC_final(ctx.get(), out, &out_len, sizeof out) != 1) {
    return tl::unexpected(malformed(detail::openssl_error("HMAC failed")));
  }
  return out_len == file.mac.size() && CRYPTO_memcmp(out, file.mac.data(), out_len) == 0;
}

// Builds the key from the public blob (type and public values) and the private blob (the secret
// values), whose layout depends on the type.
KeyResult<EVP_PKEY*> key_from_blobs(std::string_view algorithm, std::string_view public_blob,
                                    std::string_view private_blob) {
  const auto truncated = [] { return tl::unexpected(malformed("truncated PuTTY key data")); };
  WireReader pub(public_blob);
  WireReader priv(private_blob);
  std::string_view type;
  if (!pub.string(type)) return truncated();
  if (type != algorithm) {
    return tl::unexpected(malformed("the PuTTY key's public key is not of the file's key type"));
  }
  KeyResult<EVP_PKEY*> pkey = tl::unexpected(malformed("unsupported key type"));
  if (type == "ssh-ed25519") {
    std::string_view pk, seed;
    if (!pub.string(pk) || !priv.string(seed)) return truncated();
    if (seed.size() != 32) return tl::unexpected(malformed("invalid Ed25519 key data"));
    pkey = detail::ed25519_from_seed(seed);
  } else if (type == "ssh-rsa") {
    std::string_view e, n, d, p, q, iqmp;
    if (!pub.mpint(e) || !pub.mpint(n) || !priv.mpint(d) || !priv.mpint(p) || !priv.mpint(q) ||
        !priv.mpint(iqmp)) {
      return truncated();
    }
    pkey = detail::rsa_from_parts(n, e, d, iqmp, p, q);
  } else if (const auto curve = detail::ecdsa_algorithm(type)) {
    std::string_view curve_name, point, d;
    if (!pub.string(curve_name) || !pub.string(point) || !priv.mpint(d)) return truncated();
    if (type.substr(11) != curve_name) {
      return tl::unexpected(malformed("the ECDSA curve does not match the key type"));
    }
    pkey = detail::ecdsa_from_parts(*curve, point, d);
  }
  if (pkey && (!pub.at_end() || priv.remaining() >= k_block)) {
    EVP_PKEY_free(*pkey);
    return tl::unexpected(malformed("unexpected data after the PuTTY key's fields"));
  }
  return pkey;
}

}  // namespace

KeyResult<std::shared_ptr<const PrivateKey>> PrivateKey::decode_putty(
    std::string_view text, std::optional<std::string_view> passphrase) {
  auto file = read_file(text);
  if (!file) {
    return tl::unexpected(file.error());
  }
  if (is_encrypted(*file) && !passphrase) {
    return tl::unexpected(
        KeyDecodeError{Reason::NeedsPassphrase, "encrypted key requires a passphrase"});
  }
  const std::string_view pass = passphrase.value_or(std::string_view{});
  auto keys = file->version == 2 ? derive_v2(*file, pass) : derive_v3(*file, pass);
  if (!keys) {
    return tl::unexpected(keys.error());
  }
  std::optional<SecretBytes> decrypted;
  if (is_encrypted(*file)) {
    decrypted = detail::decrypt_blocks(EVP_aes_256_cbc(), keys->cipher_key(), keys->iv(),
                                       file->private_blob.view(), {});
    if (!decrypted) {
      return tl::unexpected(malformed("could not decrypt the PuTTY key's private blob"));
    }
  }
  const std::string_view plain = decrypted ? decrypted->view() : file->private_blob.view();
  auto matches = mac_matches(*file, keys->mac_key(), plain);
  if (!matches) {
    return tl::unexpected(matches.error());
  }
  if (!*matches) {
    if (is_encrypted(*file)) {
      return tl::unexpected(KeyDecodeError{Reason::BadPassphrase,
                                           "wrong passphrase, or the PuTTY key file was changed"});
    }
    return tl::unexpected(malformed("the PuTTY key file was changed: its MAC does not match"));
  }
  auto pkey = key_from_blobs(file->algorithm, file->public_blob.view(), plain);
  if (!pkey) {
    return tl::unexpected(pkey.error());
  }
  auto key = from_evp(*pkey);
  if (key && (*key)->public_blob() != file->public_blob.view()) {
    return tl::unexpected(malformed("the public key does not match the private key"));
  }
  return key;
}

}  // namespace tessaly::ssh

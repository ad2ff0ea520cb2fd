#pragma once
// PrivateKey: an SSH private key decoded once and held as an OpenSSL EVP_PKEY, with its SSH
// public-key blob. One decoder serves the SSH client and the agent:
//   - decode_openssh: the OpenSSH private key format (openssh-key-v1 in its PEM block), plain or
//     encrypted (bcrypt-pbkdf + aes128/192/256-ctr, aes128/192/256-cbc, aes256-gcm@openssh.com);
//   - decode_putty: PuTTY key files (PPK) of versions 2 and 3, plain or aes256-cbc (version 2:
//     SHA-1 key derivation and HMAC-SHA-1; version 3: Argon2 and HMAC-SHA-256); the file's MAC is
//     checked before any key is built;
//   - decode_any: those two, plus PKCS#1 RSA (with legacy PEM encryption), SEC1 EC and PKCS#8
//     (encrypted too) through OpenSSL.
// Key kinds: Ed25519, ECDSA over P-256/P-384/P-521, RSA. Decoding never prompts on a terminal.
// Decrypted bytes are wiped as soon as they are consumed.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commons/ssh/error.h"
#include "commons/ssh/secret_bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tessaly::ssh {

enum class KeyAlgorithm { Ed25519, Rsa, EcdsaP256, EcdsaP384, EcdsaP521 };

// Why a key text could not be decoded. The client and the agent map these to SshError kinds of
// their own (their rules differ), so the decoder reports the reason, not the SshError.
struct KeyDecodeError {
  enum class Reason {
    Unrecognised,     // no known key marker in the text
    Unsupported,      // a PuTTY file this decoder does not read (its version, key type, cipher,
                      // key derivation or Argon2 cost), named in the message
    NeedsPassphrase,  // encrypted and no passphrase given
    BadPassphrase,    // decryption ran but the result does not check out (wrong passphrase)
    Malformed,        // corrupt, truncated or unsupported key data
  };
  Reason reason;
  std::string message;
};

template <typename T>
using KeyResult = tl::expected<T, KeyDecodeError>;

// The agent protocol's flags for RSA sign requests.
inline constexpr std::uint32_t k_sign_rsa_sha2_256 = 0x02;
inline constexpr std::uint32_t k_sign_rsa_sha2_512 = 0x04;

class PrivateKey {
 public:
  // Decodes the OpenSSH private key format only. `passphrase` is used when the key is encrypted
  // and ignored otherwise.
  static KeyResult<std::shared_ptr<const PrivateKey>> decode_openssh(
      std::string_view text, std::optional<std::string_view> passphrase);
  // Decodes a PuTTY key file (first line "PuTTY-User-Key-File-<version>: <type>"). `passphrase`
  // is used when the file is encrypted and ignored otherwise.
  static KeyResult<std::shared_ptr<const PrivateKey>> decode_putty(
      std::string_view text, std::optional<std::string_view> passphrase);
  // Decodes every supported format, told apart by the PuTTY header or the opening PEM marker.
  static KeyResult<std::shared_ptr<const PrivateKey>> decode_any(
      std::string_view text, std::optional<std::string_view> passphrase);

  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  ~PrivateKey();

  KeyAlgorithm algorithm() const { return m_algorithm; }
  // The SSH public-key blob ("ssh-ed25519" + key, …), as in an authorized_keys line.
  const std::string& public_blob() const { return m_public_blob; }
  // "SHA256:" + unpadded Base64 of the blob's SHA-256, as `ssh-keygen -l` prints it.
  std::string fingerprint() const;
  // "Ed25519", "Rsa { hash: None }", "Ecdsa { curve: NistP256 }".
  std::string algorithm_debug() const;
  // The key type name on the wire: "ssh-ed25519", "ssh-rsa", "ecdsa-sha2-nistp256", …
  std::string_view type_name() const;

  // Signs `data` and returns the SSH signature blob (string algorithm, string signature).
  // RSA: rsa-sha2-256 when `flags` has 0x02, else rsa-sha2-512; never SHA-1. Others ignore flags.
  SshResult<std::string> sign(std::string_view data, std::uint32_t flags) const;

  // The key as unencrypted OpenSSH private key text (NUL-terminated), for handing to libssh,
  // which reads every key kind from that form. The buffer is wiped on release.
  SshResult<SecretBytes> to_openssh_text() const;

  EVP_PKEY* evp() const { return m_pkey; }

  // Builds from an owned EVP_PKEY (reference taken over); fails for unsupported kinds.
  static KeyResult<std::shared_ptr<const PrivateKey>> from_evp(EVP_PKEY* pkey);

 private:
  PrivateKey(EVP_PKEY* pkey, KeyAlgorithm algorithm, std::string public_blob)
      : m_pkey(pkey), m_algorithm(algorithm), m_public_blob(std::move(public_blob)) {}

  EVP_PKEY* m_pkey;
  KeyAlgorithm m_algorithm;
  std::string m_public_blob;
};

// The plain public-key blob a sign request names: for an OpenSSH certificate blob
// ("*-cert-v01@openssh.com") the embedded key re-encoded as a plain blob; other blobs unchanged.
// Returns nullopt for a malformed certificate.
std::optional<std::string> plain_public_blob(std::string_view blob);

// "SHA256:" + unpadded Base64 of SHA-256(blob).
std::string sha256_fingerprint(std::string_view blob);

// Whether `text` opens as a PuTTY key file ("PuTTY-User-Key-File-").
bool is_putty_key_text(std::string_view text);

}  // namespace tessaly::ssh

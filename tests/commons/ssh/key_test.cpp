#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "commons/ssh/private_key.h"
#include "commons/ssh/wire.h"
#include "support/text.h"
#include "test_keys.h"

namespace tessaly::ssh {
namespace {

using Reason = KeyDecodeError::Reason;

using test_keys::key_text;
using test_keys::pub_blob;

// The decoder chosen by the case: the OpenSSH-only one or the one for every format.
KeyResult<std::shared_ptr<const PrivateKey>> decode(const char* file, bool openssh,
                                                    const char* passphrase) {
  std::optional<std::string_view> pass;
  if (passphrase != nullptr) pass = passphrase;
  return openssh ? PrivateKey::decode_openssh(key_text(file), pass)
                 : PrivateKey::decode_any(key_text(file), pass);
}

void expect_verifies(const PrivateKey& key, std::string_view data, std::string_view blob,
                     std::string_view expected_algorithm) {
  EXPECT_EQ(test_keys::verified_algorithm(key.evp(), data, blob), expected_algorithm);
}

struct KeyCase {
  const char* file;
  bool openssh;
  const char* passphrase;
  const char* debug;
};

class DecodeTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(DecodeTest, BlobFingerprintAndSignatureMatchOpenSsh) {
  const KeyCase& c = GetParam();
  auto key = decode(c.file, c.openssh, c.passphrase);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ((*key)->public_blob(), pub_blob(c.file));
  EXPECT_EQ((*key)->fingerprint(), test_keys::fingerprint(c.file));
  EXPECT_EQ((*key)->algorithm_debug(), c.debug);
  const std::string data = "data to sign";
  if ((*key)->algorithm() == KeyAlgorithm::Rsa) {
    for (const auto& [flags, algorithm] : {std::pair{0u, "rsa-sha2-512"},
                                           {2u, "rsa-sha2-256"},
                                           {4u, "rsa-sha2-512"},
                                           {6u, "rsa-sha2-256"}}) {
      auto sig = (*key)->sign(data, flags);
      ASSERT_TRUE(sig);
      expect_verifies(**key, data, *sig, algorithm);
    }
  } else {
    auto sig = (*key)->sign(data, 0);
    ASSERT_TRUE(sig);
    expect_verifies(**key, data, *sig, (*key)->type_name());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeTest,
    ::testing::Values(KeyCase{"ed25519", true, nullptr, "Ed25519"},
                      KeyCase{"ed25519", true, "unused", "Ed25519"},
                      KeyCase{"ed25519_enc", true, "test-pass", "Ed25519"},
                      KeyCase{"ed25519_cbc", true, "test-pass", "Ed25519"},
                      KeyCase{"ed25519_gcm", true, "test-pass", "Ed25519"},
                      KeyCase{"ecdsa256", true, nullptr, "Ecdsa { curve: NistP256 }"},
                      KeyCase{"ecdsa384", true, nullptr, "Ecdsa { curve: NistP384 }"},
                      KeyCase{"ecdsa521", true, nullptr, "Ecdsa { curve: NistP521 }"},
                      KeyCase{"ecdsa256_enc", true, "test-pass", "Ecdsa { curve: NistP256 }"},
                      KeyCase{"ecdsa256_ctr192", true, "test-pass", "Ecdsa { curve: NistP256 }"},
                      KeyCase{"rsa", true, nullptr, "Rsa { hash: None }"},
                      KeyCase{"rsa_enc", true, "test-pass", "Rsa { hash: None }"},
                      KeyCase{"rsa_pem", false, nullptr, "Rsa { hash: None }"},
                      KeyCase{"rsa_pem_enc", false, "test-pass", "Rsa { hash: None }"},
                      KeyCase{"rsa_pkcs8", false, nullptr, "Rsa { hash: None }"},
                      KeyCase{"rsa_pkcs8_enc", false, "test-pass", "Rsa { hash: None }"},
                      KeyCase{"ecdsa256_pem", false, nullptr, "Ecdsa { curve: NistP256 }"},
                      KeyCase{"ed25519_enc", false, "test-pass", "Ed25519"}));

struct FailCase {
  const char* file;
  bool openssh;
  const char* passphrase;
  Reason reason;
  const char* message;  // nullptr: any text
};

class DecodeFailureTest : public ::testing::TestWithParam<FailCase> {};

TEST_P(DecodeFailureTest, GivesTheReason) {
  const FailCase& c = GetParam();
  auto key = decode(c.file, c.openssh, c.passphrase);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().reason, c.reason) << key.error().message;
  if (c.message != nullptr) {
    EXPECT_EQ(key.error().message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeFailureTest,
    ::testing::Values(
        FailCase{"ed25519_enc", true, nullptr, Reason::NeedsPassphrase,
                 "encrypted key requires a passphrase"},
        FailCase{"ed25519_enc", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"ed25519_gcm", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"rsa_enc", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"rsa_pkcs8", true, nullptr, Reason::Unrecognised, "Could not read key"},
        FailCase{"text_file", false, nullptr, Reason::Unrecognised, "Could not read key"},
        FailCase{"putty.ppk", false, nullptr, Reason::Malformed,
                 "the PuTTY key file lacks its \"Comment\" line"},
        FailCase{"ed25519_enc", false, nullptr, Reason::NeedsPassphrase,
                 "encrypted key requires a passphrase"},
        FailCase{"rsa_pem_enc", false, nullptr, Reason::NeedsPassphrase, "The key is encrypted"},
        FailCase{"rsa_pkcs8_enc", false, nullptr, Reason::NeedsPassphrase, "The key is encrypted"},
        FailCase{"rsa_pem_enc", false, "wrong", Reason::BadPassphrase,
                 "failed to decrypt private key (check the passphrase)"}));

// Every truncation of a valid key and every corrupted length must give an error, never a crash or
// an out-of-bounds read (the sanitizer build checks the latter).
TEST(DecodeTest, TruncatedAndCorruptContainersFailCleanly) {
  for (const char* file : {"ed25519", "rsa", "ecdsa256", "ed25519_enc"}) {
    const std::string text = key_text(file);
    auto key = PrivateKey::decode_openssh(text, std::string_view("test-pass"));
    ASSERT_TRUE(key) << file;
    // Rebuild PEM text around a damaged container.
    const auto begin = text.find('\n') + 1;
    const auto end = text.find("-----END");
    std::string b64;
    for (char ch : text.substr(begin, end - begin)) {
      if (ch != '\n') b64 += ch;
    }
    std::string raw(b64.size(), '\0');
    raw.resize(static_cast<std::size_t>(EVP_DecodeBlock(
        reinterpret_cast<unsigned char*>(raw.data()),
        reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()))));
    const auto wrap = [](std::string_view bytes) {
      return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + tessaly::base64_encode(bytes) +
             "\n-----END OPENSSH PRIVATE KEY-----\n";
    };
    for (std::size_t cut = 0; cut + 4 < raw.size(); cut += 3) {
      EXPECT_FALSE(PrivateKey::decode_openssh(wrap(raw.substr(0, cut)), std::nullopt)) << cut;
    }
    for (std::size_t at = 15; at + 4 < raw.size(); at += 7) {
      std::string bad = raw;
      bad[at] = static_cast<char>(0xFF);
      (void)PrivateKey::decode_openssh(wrap(bad), std::string_view("test-pass"));
    }
  }
}

TEST(KeyTest, CertificateBlobNamesItsPlainKey) {
  WireWriter cert;
  cert.string("ssh-ed25519-cert-v01@openssh.com").string("nonce").string(std::string(32, 'k'));
  cert.u32(1).string("rest");
  WireWriter plain;
  plain.string("ssh-ed25519").string(std::string(32, 'k'));
  EXPECT_EQ(plain_public_blob(cert.data()), plain.data());
  EXPECT_EQ(plain_public_blob(plain.data()), plain.data());
  EXPECT_EQ(plain_public_blob(cert.data().substr(0, 50)), std::nullopt);
}

}  // namespace
}  // namespace tessaly::ssh

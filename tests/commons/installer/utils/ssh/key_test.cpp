#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "commons/installer/utils/ssh/private_key.h"
#include "commons/installer/utils/ssh/wire.h"

namespace tessaly::ssh {
namespace {

using Reason = KeyDecodeError::Reason;

std::string data_file(const std::string& name) {
  std::ifstream in(std::string(TESSALY_SOURCE_DIR) + "/tests/commons/installer/utils/ssh/data/" +
                   name);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The blob of the key's ".pub" file (its second field, Base64-decoded).
std::string pub_blob(const std::string& name) {
  std::istringstream line(data_file(name + ".pub"));
  std::string type, base64;
  line >> type >> base64;
  std::string out(base64.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()),
                          static_cast<int>(base64.size()));
  out.resize(static_cast<std::size_t>(n));
  while (base64.size() >= 1 && base64.back() == '=') {  // EVP_DecodeBlock counts padding as data
    base64.pop_back();
    out.pop_back();
  }
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Verifies an SSH signature blob over `data` with the key's own public half through OpenSSL.
void expect_verifies(const PrivateKey& key, std::string_view data, std::string_view blob,
                     std::string_view expected_algorithm) {
  WireReader reader(blob);
  std::string_view algorithm, signature;
  ASSERT_TRUE(reader.string(algorithm) && reader.string(signature) && reader.at_end());
  EXPECT_EQ(algorithm, expected_algorithm);
  std::string der = std::string(signature);
  const EVP_MD* md = nullptr;
  if (algorithm == "rsa-sha2-256" || algorithm == "ecdsa-sha2-nistp256") md = EVP_sha256();
  if (algorithm == "rsa-sha2-512" || algorithm == "ecdsa-sha2-nistp521") md = EVP_sha512();
  if (algorithm == "ecdsa-sha2-nistp384") md = EVP_sha384();
  if (algorithm.substr(0, 5) == "ecdsa") {
    WireReader inner(signature);
    std::string_view r, s;
    ASSERT_TRUE(inner.mpint(r) && inner.mpint(s) && inner.at_end());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig,
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(r.data()),
                             static_cast<int>(r.size()), nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()),
                             static_cast<int>(s.size()), nullptr));
    unsigned char* out = nullptr;
    int len = i2d_ECDSA_SIG(sig, &out);
    der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key.evp()), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()),
            1);
  EVP_MD_CTX_free(ctx);
}

struct KeyCase {
  const char* file;
  bool openssh;
  const char* passphrase;
  const char* debug;
};

class DecodeTest : public testing::TestWithParam<KeyCase> {};

TEST_P(DecodeTest, BlobFingerprintAndSignatureMatchOpenSsh) {
  const KeyCase& c = GetParam();
  std::optional<std::string_view> pass;
  if (c.passphrase != nullptr) pass = c.passphrase;
  auto key = c.openssh ? PrivateKey::decode_openssh(data_file(c.file), pass)
                       : PrivateKey::decode_any(data_file(c.file), pass);
  ASSERT_TRUE(key) << key.error().message;
  EXPECT_EQ((*key)->public_blob(), pub_blob(c.file));
  EXPECT_EQ((*key)->fingerprint(), trimmed(data_file(std::string(c.file) + ".fp")));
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
    testing::Values(KeyCase{"ed25519", true, nullptr, "Ed25519"},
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

class DecodeFailureTest : public testing::TestWithParam<FailCase> {};

TEST_P(DecodeFailureTest, GivesTheReason) {
  const FailCase& c = GetParam();
  std::optional<std::string_view> pass;
  if (c.passphrase != nullptr) pass = c.passphrase;
  auto key = c.openssh ? PrivateKey::decode_openssh(data_file(c.file), pass)
                       : PrivateKey::decode_any(data_file(c.file), pass);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().reason, c.reason) << key.error().message;
  if (c.message != nullptr) {
    EXPECT_EQ(key.error().message, c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecodeFailureTest,
    testing::Values(
        FailCase{"ed25519_enc", true, nullptr, Reason::NeedsPassphrase,
                 "encrypted key requires a passphrase"},
        FailCase{"ed25519_enc", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"ed25519_gcm", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"rsa_enc", true, "wrong", Reason::BadPassphrase, nullptr},
        FailCase{"rsa_pkcs8", true, nullptr, Reason::Unrecognised, "Could not read key"},
        FailCase{"text_file", false, nullptr, Reason::Unrecognised, "Could not read key"},
        FailCase{"putty.ppk", false, nullptr, Reason::Putty, "PuTTY key files are not supported"},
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
    const std::string text = data_file(file);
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
      return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + base64_encode(bytes) +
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

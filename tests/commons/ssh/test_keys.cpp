/*
 * Reads the committed test keys from the data folder under the source tree and turns them into
 * what the SSH tests need: whole file text, authorized_keys options for the test sshd, decoded
 * public blobs, login settings and fingerprints. Every helper builds its path through key_path, so
 * all of them depend on TESSALY_SOURCE_DIR. verified_algorithm checks a signature through OpenSSL
 * rather than through the code under test, and turns SSH's ECDSA (r, s) pair into the DER form
 * OpenSSL verifies.
 */
#include "test_keys.h"

#include <fstream>
#include <sstream>

#include <openssl/evp.h>

namespace tessaly::ssh::test_keys {

std::string key_path(const std::string& name) {
  return std::string(TESSALY_SOURCE_DIR) + "/tests/commons/ssh/data/" + name;
}

std::string key_text(const std::string& name) {
  std::ifstream in(key_path(name));
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

testing::Sshd::Options sshd_options(std::span<const char* const> names) {
  testing::Sshd::Options options;
  for (const char* name : names) {
    options.authorized_keys.push_back(key_text(std::string(name) + ".pub"));
  }
  return options;
}

std::string pub_blob(const std::string& name) {
  std::istringstream line(key_text(name + ".pub"));
  std::string type, base64;
  // A .pub line is "type base64 comment"; only the first two whitespace-separated fields are read,
  // and the comment is ignored.
  line >> type >> base64;
  // Base64 decodes to at most three quarters of its length, so the input's size is always room
  // enough.
  std::string out(base64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()),
                                static_cast<int>(base64.size()));
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock counts the padding as data.
  while (!base64.empty() && base64.back() == '=') {
    base64.pop_back();
    out.pop_back();
  }
  return out;
}

config::SshConfig identity(const std::string& user, const std::string& key,
                           const char* passphrase) {
  config::SshConfig out{user, {key_path(key + ".pub")}, {key_path(key)}, std::nullopt};
  if (passphrase != nullptr) out.private_key_password.emplace(passphrase);
  return out;
}

std::string fingerprint(const std::string& name) {
  std::string text = key_text(name + ".fp");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace tessaly::ssh::test_keys

#include <openssl/ec.h>

#include "commons/ssh/wire.h"

namespace tessaly::ssh::test_keys {

std::string verified_algorithm(EVP_PKEY* key, std::string_view data, std::string_view blob) {
  WireReader reader(blob);
  std::string_view algorithm, signature;
  // The blob must be exactly two SSH strings with nothing after them.
  if (!reader.string(algorithm) || !reader.string(signature) || !reader.at_end()) return "";
  std::string der(signature);
  const EVP_MD* md = nullptr;
  // md stays null for ssh-ed25519, which EVP_DigestVerifyInit requires for Ed25519 since it hashes
  // internally.
  if (algorithm == "rsa-sha2-256" || algorithm == "ecdsa-sha2-nistp256") md = EVP_sha256();
  if (algorithm == "rsa-sha2-512" || algorithm == "ecdsa-sha2-nistp521") md = EVP_sha512();
  if (algorithm == "ecdsa-sha2-nistp384") md = EVP_sha384();
  // SSH carries an ECDSA signature as two mpints r and s inside the signature string, while
  // OpenSSL verifies the DER-encoded ECDSA-Sig-Value, so it is rebuilt here.
  if (algorithm.substr(0, 5) == "ecdsa") {
    WireReader inner(signature);
    std::string_view r, s;
    if (!inner.mpint(r) || !inner.mpint(s) || !inner.at_end()) return "";
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so freeing sig below frees them too.
    ECDSA_SIG_set0(sig,
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(r.data()),
                             static_cast<int>(r.size()), nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(s.data()),
                             static_cast<int>(s.size()), nullptr));
    unsigned char* out = nullptr;
    // With out null, i2d_ECDSA_SIG allocates the buffer itself, which is why it is released with
    // OPENSSL_free.
    const int len = i2d_ECDSA_SIG(sig, &out);
    der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(len));
    OPENSSL_free(out);
    ECDSA_SIG_free(sig);
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  // Returning the name lets a caller check which hash was used, for example rsa-sha2-512 over
  // rsa-sha2-256, not just that it verified.
  return ok ? std::string(algorithm) : "";
}

}  // namespace tessaly::ssh::test_keys

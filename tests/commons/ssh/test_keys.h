#pragma once
// The committed test-only keys under data/ and helpers to read them.

#include <span>
#include <string>
#include <string_view>

#include "commons/config/settings.h"
#include "testing/sshd_fixture.h"

namespace tessaly::ssh::test_keys {

// The path of a file under the key data folder.
std::string key_path(const std::string& name);
// The whole text of that file.
std::string key_text(const std::string& name);
// Test sshd options whose authorized_keys hold the "<name>.pub" text of each named key.
testing::Sshd::Options sshd_options(std::span<const char* const> names);
// The blob of "<name>.pub" (its Base64 field, decoded).
std::string pub_blob(const std::string& name);
// The SSH section for logging in as `user` with the named test key.
config::SshConfig identity(const std::string& user, const std::string& key,
                           const char* passphrase = nullptr);
// The first line of "<name>.fp": the `ssh-keygen -l` SHA256 fingerprint.
std::string fingerprint(const std::string& name);

}  // namespace tessaly::ssh::test_keys

typedef struct evp_pkey_st EVP_PKEY;

namespace tessaly::ssh::test_keys {

// Verifies an SSH signature blob (string algorithm, string signature) over `data` with `key`
// through OpenSSL; returns the blob's algorithm name when it verifies, else "".
std::string verified_algorithm(EVP_PKEY* key, std::string_view data, std::string_view blob);

}  // namespace tessaly::ssh::test_keys

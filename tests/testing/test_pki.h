#pragma once
// A small certificate authority for TLS tests, made with the openssl command line the first time
// a test asks for it and kept for the rest of the test program:
// - `ca`: the root that signs the server certificate and the client intermediate;
// - `server`: for 127.0.0.1, ::1, localhost and k_server_alt_name;
// - `client`: CN k_client_name, O k_client_group, issued by an intermediate CA; its PEM file
//   holds the certificate and then the intermediate, as a kubeconfig's certificate data may;
// - `other_ca`: an unrelated root, trusted by nobody.
// Keys are EC P-256, PEM (PKCS#8).

#include <filesystem>
#include <string>

namespace tessaly::testing {

class TestPki {
 public:
  static constexpr const char* k_server_alt_name = "kube-api.test";
  static constexpr const char* k_client_name = "test-admin";
  static constexpr const char* k_client_group = "system:masters";

  struct Pair {
    std::filesystem::path cert;
    std::filesystem::path key;
  };

  // The program's one instance; the first call creates the files and fails the process (with a
  // message) when openssl is missing or fails.
  static const TestPki& get();
  // A server certificate issued by `ca` for the IPv4 address `address` (and localhost), made on
  // first use for each address.
  Pair server_for(const std::string& address) const;
  // The same for the DNS name `name`.
  Pair server_for_name(const std::string& name) const;

  Pair ca;
  Pair server;
  Pair client;
  Pair other_ca;
  std::filesystem::path dir;
};

// The whole text of `path`; empty when it cannot be read.
std::string read_pem(const std::filesystem::path& path);

}  // namespace tessaly::testing

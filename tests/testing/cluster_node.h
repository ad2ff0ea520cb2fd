#pragma once
// A cluster node for the tests of the kubeconfig step, played by a real sshd and the API
// stand-in on one random loopback address:
// - `ClusterNode`: a directory whose node.sh, set as the sshd's ForceCommand, appends every
//   command it is asked to run to `commands`, answers the fetch of the RKE2 admin kubeconfig
//   with the text given to serve(), and runs any other command with /bin/sh (so the node checks
//   of the k8s stage pass too);
// - admin_kubeconfig(): what RKE2 writes there (rke2_kubeconfig), for the test PKI, with the
//   server "https://127.0.0.1:6443";
// - start_api_on_port_6443(): the API stand-in where the rewritten kubeconfig points, port 6443
//   of a random 127.x.y.z (the rewrite fixes the port, the address keeps tests apart).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/text.h"
#include "testing/fake_kube_api.h"
#include "testing/rke2_kubeconfig.h"
#include "testing/temp_tree.h"
#include "testing/test_pki.h"

namespace tessaly::testing {

class ClusterNode {
 public:
  ClusterNode() {
    const auto script = path() / "node.sh";
    std::ofstream(script) << R"sh(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$SSH_ORIGINAL_COMMAND" >> "$dir/commands"
if [ "$SSH_ORIGINAL_COMMAND" = "sudo cat /etc/rancher/rke2/rke2.yaml" ]; then
  exec cat "$dir/rke2.yaml"
fi
exec /bin/sh -c "$SSH_ORIGINAL_COMMAND"
)sh";
    ::chmod(script.c_str(), 0700);
  }

  const std::filesystem::path& path() const { return m_tree.path(); }
  // The sshd_config line that makes a server this node.
  std::string force_command_line() const { return "ForceCommand " + (path() / "node.sh").string(); }
  // A missing file makes the fetch fail as on a node without RKE2.
  void serve(const std::string& kubeconfig) const {
    std::ofstream(path() / "rke2.yaml") << kubeconfig;
  }
  // The commands run so far, oldest first.
  std::vector<std::string> commands() const {
    std::ifstream in(path() / "commands");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempTree m_tree{"cluster-node"};
};

inline std::string admin_kubeconfig() {
  const TestPki& pki = TestPki::get();
  return rke2_kubeconfig("https://127.0.0.1:6443", base64_encode(read_pem(pki.ca.cert)),
                         base64_encode(read_pem(pki.client.cert)),
                         base64_encode(read_pem(pki.client.key)));
}

// Null when no address could be bound after a few tries; `address` receives the one used.
inline std::unique_ptr<FakeKubeApi> start_api_on_port_6443(std::string& address) {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> byte(1, 254);
  for (int attempt = 0; attempt < 8; ++attempt) {
    address = fmt::format("127.{}.{}.{}", byte(random), byte(random), byte(random));
    auto api = std::make_unique<FakeKubeApi>("", address, 6443);
    if (api->started()) return api;
  }
  return nullptr;
}

}  // namespace tessaly::testing

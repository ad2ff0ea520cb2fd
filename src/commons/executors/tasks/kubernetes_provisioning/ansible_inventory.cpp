#include "commons/executors/tasks/kubernetes_provisioning/ansible_inventory.h"

#include <fmt/format.h>

#include <iterator>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "support/env.h"
#include "support/text.h"

namespace tessaly {
namespace {

void append_hosts(std::string& out, std::string_view prefix,
                  std::span<const NodeCredentials> nodes) {
  std::size_t number = 0;
  for (const NodeCredentials& node : nodes) {
    fmt::format_to(std::back_inserter(out),
                   "{}-{} ansible_host={} ansible_port={} ansible_user={}\n", prefix, ++number,
                   node.hostname, node.ssh_port, node.ssh_user);
  }
}

}  // namespace

SecretString build_inventory(std::span<const NodeCredentials> control_plane_nodes,
                             std::span<const NodeCredentials> worker_nodes,
                             const InventorySettings& settings) {
  // One allocation for the whole text, so that no stray copy of the token is left behind by a
  // reallocation (a replaced invalid byte takes three).
  std::size_t size =
      256 + settings.rke2_token.size() +
      3 * (settings.known_hosts.native().size() + settings.agent_socket.native().size());
  for (auto nodes : {control_plane_nodes, worker_nodes}) {
    for (const NodeCredentials& node : nodes)
      size += 80 + node.hostname.size() + node.ssh_user.size();
  }
  std::string out;
  out.reserve(size);
  out += "[all:vars]\nansible_connection=ssh\n";
  fmt::format_to(std::back_inserter(out),
                 "ansible_ssh_common_args='-o StrictHostKeyChecking=accept-new "
                 "-o UserKnownHostsFile=\"{}\" -o IdentityAgent=\"{}\"'\n",
                 utf8_lossy(settings.known_hosts.native()),
                 utf8_lossy(settings.agent_socket.native()));
  out += "rke2_token=";
  out += settings.rke2_token.reveal();
  out += "\n\n[masters]\n";
  append_hosts(out, "master", control_plane_nodes);
  out += "\n[workers]\n";
  append_hosts(out, "worker", worker_nodes);
  return SecretString(std::move(out));
}

Rke2Token rke2_token() {
  // Set in any form, the variable is the operator's token, left to check_rke2_token: a value that
  // is not UTF-8 must be refused, not replaced by the shared default.
  std::optional<std::string> value = env_var_bytes("INSTALLER_RKE2_TOKEN");
  if (value) return {SecretString(std::move(*value)), Rke2TokenSource::Environment};
  return {SecretString(settings::k_default_rke2_token), Rke2TokenSource::BuiltIn};
}

}  // namespace tessaly

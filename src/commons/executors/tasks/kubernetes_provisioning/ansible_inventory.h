#pragma once
// The Ansible inventory of one playbook run: INI text with the connection settings shared by all
// hosts, the join token, and one line per node in the groups `masters` and `workers`.

#include <cstdint>
#include <filesystem>
#include <span>

#include "commons/context/records.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly {

// What the inventory carries besides the nodes.
struct InventorySettings {
  // The in-process agent's socket (IdentityAgent).
  std::filesystem::path agent_socket;
  // The trust file shared with our own SSH client (UserKnownHostsFile).
  std::filesystem::path known_hosts;
  SecretString rke2_token;
};

// The inventory text, every line ending with a line feed:
//   [all:vars]
//   ansible_connection=ssh
//   ansible_ssh_common_args='-o StrictHostKeyChecking=accept-new
//       -o UserKnownHostsFile="<known_hosts>" -o IdentityAgent="<agent_socket>"'   (one line)
//   rke2_token=<token>
//   (empty line)
//   [masters]
//   master-<k> ansible_host=<hostname> ansible_port=<port> ansible_user=<user>   (k from 1)
//   (empty line)
//   [workers]
//   worker-<k> ...   (k from 1 again)
// Values are written as they are (paths as UTF-8 with invalid bytes replaced): the caller checks
// them first with check_playbook_inputs and check_agent_socket_path. The text holds the token.
// Cannot fail.
SecretString build_inventory(std::span<const NodeCredentials> control_plane_nodes,
                             std::span<const NodeCredentials> worker_nodes,
                             const InventorySettings& settings);

// The join token and where it comes from.
enum class Rke2TokenSource : std::uint8_t { Environment, BuiltIn };
struct Rke2Token {
  SecretString value;
  Rke2TokenSource source = Rke2TokenSource::BuiltIn;
};

// The join token: INSTALLER_RKE2_TOKEN when set, whatever its bytes (an empty value or one that is
// not UTF-8 included), else the build-time default. Not checked here (see check_rke2_token).
Rke2Token rke2_token();

}  // namespace tessaly

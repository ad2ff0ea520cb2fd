#pragma once
// The checks that keep the Ansible inventory and extra variables meaning what they say. Ansible
// reads every inventory value as a Python literal and splits the SSH arguments like a POSIX
// shell, and it evaluates template markers in extra variables; these checks refuse, before
// anything is created, every value that would be read as something else.

#include <filesystem>
#include <string_view>

#include "commons/config/harbor_credentials.h"
#include "commons/context/records.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly {

// In this order, the first failure deciding:
// - at least one control-plane node ("No control-plane nodes in cluster credentials: the cluster
//   playbook needs at least one");
// - each node, masters then workers: its host is an IP address, or a host name that Ansible does
//   not read as a number or as True/False/None; its user passes check_inventory_user. The message
//   names the node (master-1, ...) and shows the value debug-quoted.
Result<void> check_cluster_nodes(const ClusterCredentials& credentials);

// The rule of a node's user in the inventory: it matches [A-Za-z_][A-Za-z0-9._@-]*, has 1-64
// characters and is not True/False/None. On failure the message is the rule alone, for the caller
// to put after its naming of the user ("a user name is 1-64 letters, ...").
Result<void> check_inventory_user(std::string_view user);

// The user every machine of a cloud gets in the inventory (settings.ssh.user) passes
// check_inventory_user: "settings.ssh.user <user> cannot be every cloud node's user in the
// Ansible inventory: <rule>", the user debug-quoted.
Result<void> check_cloud_node_user(std::string_view user);

// The registry user name holds no template marker; the message names where it came from
// ("The registry user name <name> from <source> contains a template marker ...").
Result<void> check_registry_username(const config::HarborUsername& username);

// In this order, the first failure deciding:
// - check_cluster_nodes;
// - the registry host and user name hold no template marker ("{{", "{%", "{#");
// - the known-hosts path passes check_inventory_path (the remedy names --state-path);
// - the token passes check_rke2_token.
// Never shows the token or the password.
Result<void> check_playbook_inputs(const ClusterCredentials& credentials,
                                   const config::HarborCredentials& harbor,
                                   const std::filesystem::path& known_hosts,
                                   const SecretString& token);

// The agent's socket path passes check_inventory_path (the remedy names TMPDIR).
Result<void> check_agent_socket_path(const std::filesystem::path& socket);

// Valid UTF-8 made only of ASCII letters and digits, non-ASCII characters and "/._-+,@:~": a
// blank would split the SSH option, "%" and "$" are expanded by ssh, quotes and backslashes
// break the inventory's quoting, "{" may start a template.
Result<void> check_inventory_path(std::string_view what, const std::filesystem::path& path,
                                  std::string_view remedy);

// 16-255 characters: an ASCII letter, then ASCII letters, digits and "-_.:". The message names
// INSTALLER_RKE2_TOKEN and never the value.
Result<void> check_rke2_token(const SecretString& token);

// True when Ansible's inventory reader would turn `text` into something that does not print as
// `text` again: True, False, None, or a Python number literal other than a plain decimal
// integer without leading zeros (1e5, 1.50, 00, 0x10, 0o7, 0b1, 7j, 1-2j).
bool reads_back_differently(std::string_view text);

}  // namespace tessaly

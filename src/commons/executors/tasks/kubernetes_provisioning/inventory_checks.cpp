/*
 * Refuses values that Ansible would read as something other than what they say: node hosts and
 * users, registry text, paths passed in SSH options, and the join token. Each public check returns
 * ok() or an Error that carries its message. check_cluster_nodes and check_playbook_inputs chain
 * the other checks with TRY, so the first failure is returned and the later checks never run. The
 * regular expressions are function-local statics, compiled once on first use.
 */
#include "commons/executors/tasks/kubernetes_provisioning/inventory_checks.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <array>
#include <span>
#include <string>

#include "commons/config/field_checks.h"
#include "support/text.h"

namespace tessaly {
namespace {

// Compared whole and case-sensitively, so "true" or "none" is not a constant here.
constexpr std::array<std::string_view, 3> k_python_constants = {"True", "False", "None"};
// A marker anywhere in the text counts, so "a{{b" is refused as well as "{{ x }}".
constexpr std::array<std::string_view, 3> k_template_markers = {"{{", "{%", "{#"};

bool is_python_constant(std::string_view text) {
  for (std::string_view constant : k_python_constants) {
    if (text == constant) return true;
  }
  return false;
}

bool has_template_marker(std::string_view text) {
  for (std::string_view marker : k_template_markers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

Error node_error(std::string_view node, std::string_view field, std::string_view value,
                 std::string_view rule) {
  return Error(fmt::format("Node {} has an unusable {} {} for the Ansible inventory: {}", node,
                           field, debug_quote(value), rule));
}

Result<void> check_node(std::string_view node, const NodeCredentials& credentials) {
  const std::string& host = credentials.hostname;
  // An IP address is kept as text by Ansible's reader; a host name may not be.
  const bool is_address = !config::validate_ip_address(host).has_value();
  if (!is_address && config::validate_hostname_syntax(host).has_value()) {
    return node_error(node, "host", host, "it is neither an IP address nor a host name");
  }
  // Runs only for text that passed the host-name syntax check; an address is never tested as a
  // number.
  if (!is_address && reads_back_differently(host)) {
    return node_error(node, "host", host, "Ansible would read it as a number or a constant");
  }
  const std::string& user = credentials.ssh_user;
  // The rule text from check_inventory_user becomes the tail of the node message.
  if (auto checked = check_inventory_user(user); !checked) {
    return node_error(node, "user", user, checked.error().message());
  }
  return ok();
}

Result<void> check_nodes(std::string_view prefix, std::span<const NodeCredentials> nodes) {
  // The counter is pre-incremented before use, so nodes are numbered from 1: the second worker is
  // "worker-2". An empty span returns ok.
  std::size_t number = 0;
  for (const NodeCredentials& node : nodes) {
    TRY(check_node(fmt::format("{}-{}", prefix, ++number), node));
  }
  return ok();
}

// `source`, when not empty, says where the value came from.
Result<void> check_registry_text(std::string_view what, std::string_view value,
                                 std::string_view source = {}) {
  // Any value without a marker passes, including an empty one.
  if (!has_template_marker(value)) return ok();
  return Error(fmt::format(
      "The registry {} {}{}{} contains a template marker (\"{{{{\", \"{{%\" or \"{{#\"), which "
      "Ansible would evaluate",
      what, debug_quote(value), source.empty() ? "" : " from ", source));
}

bool is_path_byte(unsigned char byte) {
  // Non-ASCII bytes always pass here; check_inventory_path refuses invalid UTF-8 through
  // is_valid_utf8.
  if (byte >= 0x80) return true;  // part of a non-ASCII character (validity checked apart)
  if (byte >= 'a' && byte <= 'z') return true;
  if (byte >= 'A' && byte <= 'Z') return true;
  if (byte >= '0' && byte <= '9') return true;
  return std::string_view("/._-+,@:~").find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

Result<void> check_inventory_user(std::string_view user) {
  // The first character plus {0,63} more gives 1-64 characters: "_" alone passes, and "9user"
  // fails on its first character.
  static const RE2 user_pattern("[A-Za-z_][A-Za-z0-9._@-]{0,63}");
  // FullMatch anchors both ends. The constant test runs afterwards, so "None" matches the pattern
  // yet is refused.
  if (RE2::FullMatch(user, user_pattern) && !is_python_constant(user)) return ok();
  return Error(
      "a user name is 1-64 letters, digits and \"._@-\", starts with a letter or \"_\", and is "
      "not True, False or None");
}

Result<void> check_cloud_node_user(std::string_view user) {
  auto checked = check_inventory_user(user);
  if (checked) return ok();
  return Error(fmt::format(
      "settings.ssh.user {} cannot be every cloud node's user in the Ansible inventory: {}",
      debug_quote(user), checked.error().message()));
}

Result<void> check_registry_username(const config::HarborUsername& username) {
  return check_registry_text("user name", username.value, username.source);
}

bool reads_back_differently(std::string_view text) {
  // Trace: "1.50" matches the decimal alternative but not canonical_integer, so it is true. "10"
  // matches both, so it is false. "010" matches [0-9]+ but not canonical_integer, so it is true.
  if (is_python_constant(text)) return true;
  // Python number literals without signs or underscores (a host name has neither), optionally
  // imaginary, and "real - imaginary"; a plain decimal integer prints as it is written.
  static const RE2 number_pattern(
      "(?:0[xXoObB][0-9a-fA-F]+|[0-9]+\\.[0-9]*(?:[eE]-?[0-9]+)?|[0-9]+[eE]-?[0-9]+|[0-9]+)"
      "[jJ]?"
      "(?:-(?:[0-9]+\\.[0-9]*(?:[eE]-?[0-9]+)?|[0-9]+[eE]-?[0-9]+|[0-9]+)[jJ])?");
  static const RE2 canonical_integer("0|[1-9][0-9]*");
  return RE2::FullMatch(text, number_pattern) && !RE2::FullMatch(text, canonical_integer);
}

Result<void> check_inventory_path(std::string_view what, const std::filesystem::path& path,
                                  std::string_view remedy) {
  const std::string& bytes = path.native();
  // usable starts false for invalid UTF-8, and the && keeps it false. Otherwise every byte must
  // pass is_path_byte: "/tmp/a b" fails on the space.
  bool usable = is_valid_utf8(bytes);
  for (char byte : bytes) {
    usable = usable && is_path_byte(static_cast<unsigned char>(byte));
  }
  if (usable) return ok();
  // utf8_lossy makes a path with invalid bytes printable in the message.
  return Error(fmt::format(
      "The {} {} cannot be passed to Ansible's SSH options: use only letters, digits and "
      "\"/._-+,@:~\" ({})",
      what, debug_quote(utf8_lossy(bytes)), remedy));
}

Result<void> check_rke2_token(const SecretString& token) {
  // The letter plus {15,254} more gives 16-255 characters. The revealed value goes only to the
  // matcher and never into the message.
  static const RE2 token_pattern("[A-Za-z][A-Za-z0-9_.:-]{15,254}");
  if (RE2::FullMatch(token.reveal(), token_pattern)) return ok();
  return Error(
      "INSTALLER_RKE2_TOKEN is not a usable join token: it needs 16-255 characters, an ASCII "
      "letter first, then letters, digits, \"-\", \"_\", \".\" or \":\"");
}

Result<void> check_cluster_nodes(const ClusterCredentials& credentials) {
  // Checked before the loop, so an empty control plane gets this message rather than passing an
  // empty master list.
  if (credentials.control_plane_nodes.empty()) {
    return Error(
        "No control-plane nodes in cluster credentials: the cluster playbook needs at least one");
  }
  // Masters are checked before workers, and the first failing node decides.
  TRY(check_nodes("master", credentials.control_plane_nodes));
  return check_nodes("worker", credentials.worker_nodes);
}

Result<void> check_playbook_inputs(const ClusterCredentials& credentials,
                                   const config::HarborCredentials& harbor,
                                   const std::filesystem::path& known_hosts,
                                   const SecretString& token) {
  TRY(check_cluster_nodes(credentials));
  TRY(check_registry_text("host", harbor.host));
  TRY(check_registry_text("user name", harbor.username));
  TRY(check_inventory_path("known-hosts file", known_hosts, "choose another --state-path"));
  return check_rke2_token(token);
}

Result<void> check_agent_socket_path(const std::filesystem::path& socket) {
  return check_inventory_path("SSH agent socket", socket,
                              "point TMPDIR at a directory whose path has none of the others");
}

}  // namespace tessaly

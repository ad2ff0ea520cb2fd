/*
 * Writes the configuration sections that the stage fingerprints depend on into a FingerprintBuffer
 * and hashes them. Each optional is a presence word and then its value, each variant starts with
 * an index word, and each list with a count word, so absent, empty and differently shaped
 * configurations give different bytes.
 */
#include "commons/executors/infrastructure_fingerprint.h"

namespace tessaly {
namespace {

void encode_infrastructure(const std::optional<config::Infrastructure>& infrastructure,
                           FingerprintBuffer& out) {
  // An absent infrastructure is the single word 0; a present one is the word 1, then its variant
  // index and fields.
  if (out.presence(infrastructure.has_value())) hash_into(*infrastructure, out);
}

}  // namespace

void hash_node_configs(const std::vector<config::KubernetesProvisioningNodeConfig>& nodes,
                       FingerprintBuffer& out) {
  out.word(nodes.size());
  for (const auto& node : nodes) {
    out.text(node.hostname);
    // A present port is the word 1 and two bytes; an absent one is the word 0 with nothing after
    // it.
    if (out.presence(node.ssh_port.has_value())) out.port(*node.ssh_port);
    out.optional_text(node.ssh_user);
    out.optional_text(node.authentication);
  }
}

void hash_into(const config::Infrastructure& infrastructure, FingerprintBuffer& out) {
  // When neither accessor yields a variant, nothing follows the presence word.
  if (const auto* full = infrastructure.full_install()) {
    out.word(0);
    const auto& vm = full->vm_config;
    out.word(vm.master_count);
    out.word(vm.worker_count);
    out.text(vm.master_flavor);
    out.text(vm.worker_flavor);
    out.text(vm.vm_name_prefix);
    // The provider choice has a single variant: no index. The password never enters.
    const auto& cloud = full->provider_credentials.openstack;
    out.text(cloud.auth_url);
    out.text(cloud.username);
    out.text(cloud.domain_name);
    out.text(cloud.tenant_name);
    out.text(cloud.network_name);
    // UUIDs are a fixed 16 bytes, so they need no terminator.
    out.uuid_bytes(cloud.network_uuid.bytes());
    out.uuid_bytes(cloud.image_uuid.bytes());
  } else if (const auto* k8s = infrastructure.k8s_installation()) {
    out.word(1);
    // Each list carries its own count, so moving a node from the control plane to the workers
    // changes the bytes.
    hash_node_configs(k8s->kuberenetes_cluster.control_plane_nodes, out);
    hash_node_configs(k8s->kuberenetes_cluster.worker_nodes, out);
  }
}

void encode_ssh_section(const config::SshConfig& ssh, FingerprintBuffer& out) {
  out.text(ssh.user);
  out.path(ssh.public_key.path.native());
  out.path(ssh.private_key.path.native());
  if (out.presence(ssh.private_key_password.has_value())) {
    // The passphrase enters as its revealed text, so changing it changes the vm fingerprint.
    out.text(ssh.private_key_password->reveal());
  }
}

std::string stage_fingerprint(const std::optional<config::Infrastructure>& infrastructure) {
  FingerprintBuffer buffer;
  encode_infrastructure(infrastructure, buffer);
  return buffer.finish();
}

std::string stage_fingerprint(const std::optional<config::Infrastructure>& infrastructure,
                              const std::optional<config::SshConfig>& ssh) {
  FingerprintBuffer buffer;
  encode_infrastructure(infrastructure, buffer);
  // The ssh section follows the whole infrastructure encoding.
  if (buffer.presence(ssh.has_value())) encode_ssh_section(*ssh, buffer);
  return buffer.finish();
}

}  // namespace tessaly

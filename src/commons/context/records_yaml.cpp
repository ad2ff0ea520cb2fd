#include "commons/context/records_yaml.h"

#include <fmt/format.h>

#include "platform/yaml/uuid_codec.h"
#include "support/text.h"

namespace tessaly {

namespace {

constexpr std::string_view k_role_names[] = {"Master", "Worker"};

}  // namespace

std::string_view vm_role_name(VMRole role) { return k_role_names[static_cast<std::size_t>(role)]; }

std::string debug_string(const NodeAuthentication& authentication) {
  if (const auto* key = std::get_if<PrivateKeyPath>(&authentication)) {
    return fmt::format("PrivateKeyPath({})", debug_quote(utf8_lossy(key->path.native())));
  }
  return fmt::format("Password({})", SecretString::k_mask);
}

Result<void> check_writable(const ClusterCredentials& credentials) {
  for (const auto* nodes : {&credentials.control_plane_nodes, &credentials.worker_nodes}) {
    for (const NodeCredentials& node : *nodes) {
      if (std::holds_alternative<Password>(node.authentication)) {
        return Error("the enum variant NodeAuthentication::Password cannot be serialized");
      }
    }
  }
  return ok();
}

void write_yaml(yaml::Emitter& out, const ProvisionedVM& vm) {
  out.begin_mapping();
  out.key("name");
  out.text(vm.name);
  out.key("ip_address");
  out.text(vm.ip_address);
  out.key("role");
  out.scalar(vm_role_name(vm.role), yaml::ScalarStyle::Plain);
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const NodeCredentials& node) {
  out.begin_mapping();
  out.key("hostname");
  out.text(node.hostname);
  out.key("ssh_port");
  out.unsigned_integer(node.ssh_port);
  out.key("ssh_user");
  out.text(node.ssh_user);
  out.key("authentication");
  // A Password is refused by check_writable before anything is written.
  if (const auto* key = std::get_if<PrivateKeyPath>(&node.authentication)) {
    out.path(key->path.native());
  } else {
    out.null();
  }
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const ClusterCredentials& credentials) {
  out.begin_mapping();
  out.key("control_plane_nodes");
  write_yaml(out, credentials.control_plane_nodes);
  out.key("worker_nodes");
  write_yaml(out, credentials.worker_nodes);
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const CheckResult& check) {
  out.begin_mapping();
  out.key("id");
  out.text(check.id);
  out.key("name");
  out.text(check.name);
  out.key("passed");
  out.boolean(check.passed);
  out.key("critical");
  out.boolean(check.critical);
  out.key("message");
  out.text(check.message);
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const PreflightResults& preflight) {
  out.begin_mapping();
  out.key("all_critical_passed");
  out.boolean(preflight.all_critical_passed);
  out.key("all_passed");
  out.boolean(preflight.all_passed);
  out.key("checks");
  write_yaml(out, preflight.checks);
  out.key("passed_count");
  out.unsigned_integer(preflight.passed_count);
  out.key("failed_count");
  out.unsigned_integer(preflight.failed_count);
  out.key("critical_failures");
  out.unsigned_integer(preflight.critical_failures);
  out.key("warnings");
  out.unsigned_integer(preflight.warnings);
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const config::KubernetesCluster& cluster) {
  using Auth = config::KubernetesAuthMethod;
  out.begin_mapping();
  out.key("name");
  out.text(cluster.name);
  out.key("server_url");
  out.text(cluster.server_url);
  out.key("auth_method");
  out.begin_mapping("!" + std::string(cluster.auth_method.variant_name()));
  if (const auto* file = std::get_if<Auth::KubeconfigFile>(&cluster.auth_method.value)) {
    out.key("path");
    out.path(file->path.native());
    out.key("context");
    if (file->context) {
      out.text(*file->context);
    } else {
      out.null();
    }
  } else if (const auto* token =
                 std::get_if<Auth::ServiceAccountToken>(&cluster.auth_method.value)) {
    out.key("server_url");
    out.text(token->server_url);
    out.key("token");
    out.text(token->token.reveal());
  } else if (const auto* cert = std::get_if<Auth::ClientCertificate>(&cluster.auth_method.value)) {
    out.key("server_url");
    out.text(cert->server_url);
    out.key("client_cert");
    out.text(cert->client_cert);
    out.key("client_key");
    out.text(cert->client_key);
  }
  out.end_mapping();
  out.end_mapping();
}

void write_yaml(yaml::Emitter& out, const config::VMConfig& vm_config) {
  out.begin_mapping();
  out.key("master_count");
  out.unsigned_integer(vm_config.master_count);
  out.key("worker_count");
  out.unsigned_integer(vm_config.worker_count);
  out.key("master_flavor");
  out.text(vm_config.master_flavor);
  out.key("worker_flavor");
  out.text(vm_config.worker_flavor);
  out.key("vm_name_prefix");
  out.text(vm_config.vm_name_prefix);
  out.end_mapping();
}

}  // namespace tessaly

namespace tessaly::yaml {

Read<SecretString> Codec<SecretString>::read(Reader& reader, Node node) {
  TRY_ASSIGN(std::string text, read_text(reader, node));
  return SecretString(std::move(text));
}

Read<std::set<Uuid>> Codec<std::set<Uuid>>::read(Reader& reader, Node node) {
  std::set<Uuid> out;
  TRY(read_sequence(reader, node, [&](Reader& r, Node element) -> Read<void> {
    TRY_ASSIGN(const Uuid id, Codec<Uuid>::read(r, element));
    out.insert(id);
    return {};
  }));
  return out;
}

Read<VMRole> Codec<VMRole>::read(Reader& reader, Node node) {
  static constexpr std::string_view k_names[] = {"Master", "Worker"};
  TRY_ASSIGN(const VariantChoice choice, read_variant(reader, node, Variants{k_names}));
  return static_cast<VMRole>(choice.index);
}

Read<NodeAuthentication> Codec<NodeAuthentication>::read(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  const Event& ev = reader.event(resolved);
  if (ev.kind == EventKind::Scalar && !reader.has_local_tag(resolved)) {
    const Resolved scalar = resolve_scalar(reader.value(resolved), reader.tag(resolved), ev.style);
    if (scalar.mismatch.empty() && scalar.scalar.kind == Scalar::Kind::Text) {
      return NodeAuthentication(PrivateKeyPath{std::string(reader.value(resolved))});
    }
  }
  return tl::unexpected(reader.error_at(
      resolved, "data did not match any variant of untagged enum NodeAuthentication"));
}

Read<config::KubernetesAuthMethod> Codec<config::KubernetesAuthMethod>::read(Reader& reader,
                                                                             Node node) {
  using Auth = config::KubernetesAuthMethod;
  TRY_ASSIGN(const VariantChoice choice,
             read_variant(reader, node, Variants{config::k_auth_method_names, 0b111}));
  Auth out;
  switch (choice.index) {
    case 0: {
      TRY_ASSIGN(out.value, Codec<Auth::KubeconfigFile>::read(reader, choice.body));
      break;
    }
    case 1: {
      TRY_ASSIGN(out.value, Codec<Auth::ServiceAccountToken>::read(reader, choice.body));
      break;
    }
    default: {
      TRY_ASSIGN(out.value, Codec<Auth::ClientCertificate>::read(reader, choice.body));
      break;
    }
  }
  return out;
}

}  // namespace tessaly::yaml

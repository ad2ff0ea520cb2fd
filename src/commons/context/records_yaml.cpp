#include "commons/context/records_yaml.h"

#include <fmt/format.h>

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

void write_path(YamlEmitter& out, const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) {
    out.fail(Error("path contains invalid UTF-8 characters"));
    return;
  }
  out.text(path.native());
}

void write_yaml(YamlEmitter& out, const ProvisionedVM& vm) {
  out.begin_mapping();
  out.plain("name");
  out.text(vm.name);
  out.plain("ip_address");
  out.text(vm.ip_address);
  out.plain("role");
  out.plain(vm_role_name(vm.role));
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const NodeCredentials& node) {
  out.begin_mapping();
  out.plain("hostname");
  out.text(node.hostname);
  out.plain("ssh_port");
  out.number(node.ssh_port);
  out.plain("ssh_user");
  out.text(node.ssh_user);
  out.plain("authentication");
  if (const auto* key = std::get_if<PrivateKeyPath>(&node.authentication)) {
    write_path(out, key->path);
  } else {
    out.fail(Error("the enum variant NodeAuthentication::Password cannot be serialized"));
  }
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const ClusterCredentials& credentials) {
  out.begin_mapping();
  out.plain("control_plane_nodes");
  write_yaml(out, credentials.control_plane_nodes);
  out.plain("worker_nodes");
  write_yaml(out, credentials.worker_nodes);
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const CheckResult& check) {
  out.begin_mapping();
  out.plain("id");
  out.text(check.id);
  out.plain("name");
  out.text(check.name);
  out.plain("passed");
  out.boolean(check.passed);
  out.plain("critical");
  out.boolean(check.critical);
  out.plain("message");
  out.text(check.message);
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const PreflightResults& preflight) {
  out.begin_mapping();
  out.plain("all_critical_passed");
  out.boolean(preflight.all_critical_passed);
  out.plain("all_passed");
  out.boolean(preflight.all_passed);
  out.plain("checks");
  write_yaml(out, preflight.checks);
  out.plain("passed_count");
  out.number(preflight.passed_count);
  out.plain("failed_count");
  out.number(preflight.failed_count);
  out.plain("critical_failures");
  out.number(preflight.critical_failures);
  out.plain("warnings");
  out.number(preflight.warnings);
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const config::KubernetesCluster& cluster) {
  using Auth = config::KubernetesAuthMethod;
  out.begin_mapping();
  out.plain("name");
  out.text(cluster.name);
  out.plain("server_url");
  out.text(cluster.server_url);
  out.plain("auth_method");
  out.begin_mapping("!" + std::string(cluster.auth_method.variant_name()));
  if (const auto* file = std::get_if<Auth::KubeconfigFile>(&cluster.auth_method.value)) {
    out.plain("path");
    write_path(out, file->path);
    out.plain("context");
    if (file->context) {
      out.text(*file->context);
    } else {
      out.null();
    }
  } else if (const auto* token =
                 std::get_if<Auth::ServiceAccountToken>(&cluster.auth_method.value)) {
    out.plain("server_url");
    out.text(token->server_url);
    out.plain("token");
    out.text(token->token.reveal());
  } else if (const auto* cert = std::get_if<Auth::ClientCertificate>(&cluster.auth_method.value)) {
    out.plain("server_url");
    out.text(cert->server_url);
    out.plain("client_cert");
    out.text(cert->client_cert);
    out.plain("client_key");
    out.text(cert->client_key);
  }
  out.end_mapping();
  out.end_mapping();
}

void write_yaml(YamlEmitter& out, const config::VMConfig& vm_config) {
  out.begin_mapping();
  out.plain("master_count");
  out.number(vm_config.master_count);
  out.plain("worker_count");
  out.number(vm_config.worker_count);
  out.plain("master_flavor");
  out.text(vm_config.master_flavor);
  out.plain("worker_flavor");
  out.text(vm_config.worker_flavor);
  out.plain("vm_name_prefix");
  out.text(vm_config.vm_name_prefix);
  out.end_mapping();
}

}  // namespace tessaly

namespace tessaly::yaml {

Read<SecretString> Codec<SecretString>::read(Reader& reader, Node node) {
  TRY_ASSIGN(std::string text, read_text(reader, node));
  return SecretString(std::move(text));
}

Read<Uuid> Codec<Uuid>::read(Reader& reader, Node node) {
  TRY_ASSIGN(const Node resolved, reader.resolve(node));
  constexpr std::string_view k_expected = "a formatted UUID string";
  const Event& ev = reader.event(resolved);
  const bool is_text =
      ev.kind == EventKind::Scalar &&
      resolve_scalar(reader.value(resolved), reader.tag(resolved), ev.style).scalar.kind ==
          Scalar::Kind::Text;
  if (!is_text) {
    return tl::unexpected(reader.error_at(
        resolved, invalid_type(reader.describe(resolved, Reader::Tags::Ignore), k_expected)));
  }
  auto parsed = Uuid::parse(reader.value(resolved));
  if (!parsed) return tl::unexpected(reader.error_at(resolved, std::move(parsed.error())));
  return *parsed;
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

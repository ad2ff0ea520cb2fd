/*
 * Writes a Config as config.yaml text by hand, walking its sections in a fixed key order and
 * writing null for each absent optional section. Small helpers fall into two kinds: write_text,
 * write_optional_text, write_optional, write_public_key and write_nodes emit their key themselves,
 * while write_ssh, write_cluster, write_settings and the other section writers emit only a value
 * and rely on the caller having written the key. Every begin_mapping or begin_sequence is closed
 * within the same function, so calls nest cleanly. The Harbor and OpenStack passwords are never
 * emitted, while other secrets are revealed and written as plain text.
 */
#include <string>
#include <variant>

#include "commons/config/yaml/config_yaml.h"
#include "commons/config/yaml/custom_values.h"
#include "platform/yaml/emitter.h"

namespace tessaly::config {

namespace {

using yaml::Emitter;

// The caller must already be inside an open mapping, because this writes the key and then its
// value.
void write_text(Emitter& out, std::string_view key, std::string_view value) {
  out.key(key);
  out.text(value);
}

// The key is written even when the value is absent, with null in its place, so every optional text
// key appears in the output.
void write_optional_text(Emitter& out, std::string_view key,
                         const std::optional<std::string>& value) {
  out.key(key);
  if (value) {
    out.text(*value);
  } else {
    out.null();
  }
}

// Writes `value` with `fn`, or null when absent.
template <typename T, typename F>
void write_optional(Emitter& out, std::string_view key, const std::optional<T>& value, F&& fn) {
  out.key(key);
  if (value) {
    // fn must emit exactly one value node, since the key has already been written.
    fn(*value);
  } else {
    out.null();
  }
}

void write_public_key(Emitter& out, std::string_view key, const PublicKeyConfig& value) {
  out.key(key);
  out.begin_mapping();
  out.key("path");
  // The path goes out through out.path, which is where a path that is not valid UTF-8 makes
  // finish() fail.
  out.path(value.path.native());
  out.end_mapping();
}

void write_ssh(Emitter& out, const SshConfig& ssh) {
  out.begin_mapping();
  write_text(out, "user", ssh.user);
  write_public_key(out, "public_key", ssh.public_key);
  write_public_key(out, "private_key", ssh.private_key);
  // The key appears only when a password is set, and then its value is written revealed, as plain
  // text.
  if (ssh.private_key_password) {
    write_text(out, "private_key_password", ssh.private_key_password->reveal());
  }
  out.end_mapping();
}

void write_cluster(Emitter& out, const KubernetesCluster& cluster) {
  using Auth = KubernetesAuthMethod;
  out.begin_mapping();
  write_text(out, "name", cluster.name);
  write_text(out, "server_url", cluster.server_url);
  out.key("auth_method");
  // auth_method is written as a mapping tagged "!" plus the variant name, and the branches below
  // write that variant's fields inside it.
  out.begin_mapping("!" + std::string(cluster.auth_method.variant_name()));
  if (const auto* file = std::get_if<Auth::KubeconfigFile>(&cluster.auth_method.value)) {
    out.key("path");
    out.path(file->path.native());
    write_optional_text(out, "context", file->context);
  } else if (const auto* token =
                 std::get_if<Auth::ServiceAccountToken>(&cluster.auth_method.value)) {
    write_text(out, "server_url", token->server_url);
    write_text(out, "token", token->token.reveal());
  } else {
    // Every alternative other than the two above reaches this std::get; if the variant held some
    // other type, std::get would throw std::bad_variant_access.
    const auto& certificate = std::get<Auth::ClientCertificate>(cluster.auth_method.value);
    write_text(out, "server_url", certificate.server_url);
    write_text(out, "client_cert", certificate.client_cert);
    write_text(out, "client_key", certificate.client_key);
  }
  // The first end_mapping closes the tagged auth_method mapping and the second closes the cluster.
  out.end_mapping();
  out.end_mapping();
}

void write_settings(Emitter& out, const Settings& settings) {
  out.begin_mapping();
  write_text(out, "name", settings.name);
  write_text(out, "env", settings.env);
  write_optional(out, "custom_values", settings.custom_values,
                 [&](const YamlValue& value) { write_custom_values(out, value); });
  // Only url and username are written; the Harbor password is never part of the output.
  write_optional(out, "harbor", settings.harbor, [&](const HarborConfig& harbor) {
    out.begin_mapping();
    write_text(out, "url", harbor.url);
    write_text(out, "username", harbor.username);
    out.end_mapping();
  });
  write_optional(out, "ssh", settings.ssh, [&](const SshConfig& ssh) { write_ssh(out, ssh); });
  write_optional(out, "kube_config", settings.kube_config,
                 [&](const KubernetesCluster& cluster) { write_cluster(out, cluster); });
  write_optional(out, "global", settings.global, [&](const GlobalApplicationValues& global) {
    out.begin_mapping();
    write_text(out, "hostname", global.hostname);
    out.end_mapping();
  });
  out.end_mapping();
}

void write_nodes(Emitter& out, std::string_view key,
                 const std::vector<KubernetesProvisioningNodeConfig>& nodes) {
  out.key(key);
  out.begin_sequence();
  for (const auto& node : nodes) {
    out.begin_mapping();
    write_text(out, "hostname", node.hostname);
    out.key("ssh_port");
    // A missing port is written as null so the key is always present, matching the other optional
    // node keys below.
    if (node.ssh_port) {
      out.unsigned_integer(*node.ssh_port);
    } else {
      out.null();
    }
    write_optional_text(out, "ssh_user", node.ssh_user);
    write_optional_text(out, "authentication", node.authentication);
    out.end_mapping();
  }
  out.end_sequence();
}

void write_infrastructure(Emitter& out, const Infrastructure& infrastructure) {
  out.begin_mapping();
  out.key("type");
  out.text(infrastructure.type_name());
  // "type" is written first and the chosen variant's fields follow flat in the same mapping; when
  // full_install() is null, the else branch dereferences k8s_installation() without a check.
  if (const auto* full = infrastructure.full_install()) {
    const VMConfig& vm = full->vm_config;
    out.key("vm_config");
    out.begin_mapping();
    out.key("master_count");
    out.unsigned_integer(vm.master_count);
    out.key("worker_count");
    out.unsigned_integer(vm.worker_count);
    write_text(out, "master_flavor", vm.master_flavor);
    write_text(out, "worker_flavor", vm.worker_flavor);
    write_text(out, "vm_name_prefix", vm.vm_name_prefix);
    out.end_mapping();
    const OpenStackConfig& openstack = full->provider_credentials.openstack;
    out.key("provider_credentials");
    out.begin_mapping();
    // The provider is written as the literal "virtuozzo", which reads back through the provider
    // alias; the OpenStack password is left out.
    write_text(out, "provider", "virtuozzo");
    write_text(out, "auth_url", openstack.auth_url);
    write_text(out, "username", openstack.username);
    write_text(out, "domain_name", openstack.domain_name);
    write_text(out, "tenant_name", openstack.tenant_name);
    write_text(out, "network_name", openstack.network_name);
    write_text(out, "network_uuid", openstack.network_uuid.to_string());
    write_text(out, "image_uuid", openstack.image_uuid.to_string());
    out.end_mapping();
  } else {
    const KubernetesClusterConfig& cluster = infrastructure.k8s_installation()->kuberenetes_cluster;
    out.key("kuberenetes_cluster");
    out.begin_mapping();
    write_nodes(out, "control_plane_nodes", cluster.control_plane_nodes);
    write_nodes(out, "worker_nodes", cluster.worker_nodes);
    out.end_mapping();
  }
  out.end_mapping();
}

void write_products(Emitter& out, const BundleInput& products) {
  out.begin_mapping();
  out.key("bundles_to_install");
  out.begin_sequence();
  for (const Uuid& bundle : products.bundles_to_install) {
    out.text(bundle.to_string());
  }
  out.end_sequence();
  out.key("values");
  // values goes through the emitter's JSON writer as a single node.
  out.json(products.values);
  out.end_mapping();
}

void write_cert_manager(Emitter& out, const CertManagerInput& cert_manager) {
  out.begin_mapping();
  out.key("type");
  out.text(cert_manager.type_name());
  if (const auto* manual = std::get_if<CertManagerInput::Manual>(&cert_manager.value)) {
    write_text(out, "cert_path", manual->cert_path);
    write_text(out, "key_path", manual->key_path);
  } else if (const auto* http01 = std::get_if<CertManagerInput::Http01>(&cert_manager.value)) {
    write_text(out, "email", http01->email);
  } else {
    const auto& dns01 = std::get<CertManagerInput::Dns01>(cert_manager.value);
    write_text(out, "secret_name", dns01.secret_name);
    write_text(out, "provider", dns01_provider_text(dns01.provider));
    write_text(out, "email", dns01.email);
    out.key("credentials");
    out.begin_mapping();
    // std::map iterates in key order, so credentials come out sorted by key whatever order they
    // had in the file.
    for (const auto& [key, value] : dns01.credentials) {
      write_text(out, key, value);
    }
    out.end_mapping();
    out.key("resolver");
    out.begin_mapping();
    // Only the resolvers that are set are written, so a Dns01 with neither one produces an empty
    // resolver mapping.
    if (const auto& route53 = dns01.resolver.route53) {
      out.key("route53");
      out.begin_mapping();
      write_text(out, "region", route53->region);
      write_text(out, "hostedZoneID", route53->hosted_zone_id);
      out.end_mapping();
    }
    if (const auto& rfc2136 = dns01.resolver.rfc2136) {
      out.key("rfc2136");
      out.begin_mapping();
      write_text(out, "nameserver", rfc2136->nameserver);
      write_text(out, "tsigKeyName", rfc2136->tsig_key_name);
      write_text(out, "tsigAlgorithm", rfc2136->tsig_algorithm);
      out.end_mapping();
    }
    out.end_mapping();
  }
  out.end_mapping();
}

void write_platform_core(Emitter& out, const PlatformCoreApplicationValues& platform_core) {
  out.begin_mapping();
  // Written under "smtpClient" only, which is one of the two keys reading accepts; the SMTP
  // password is revealed into the text.
  write_optional(out, "smtpClient", platform_core.smtp_client, [&](const SmtpClientValues& smtp) {
    out.begin_mapping();
    write_text(out, "existingSecret", smtp.existing_secret);
    write_text(out, "host", smtp.host);
    out.key("port");
    out.unsigned_integer(smtp.port);
    write_text(out, "from", smtp.from);
    write_text(out, "username", smtp.username);
    write_text(out, "password", smtp.password.reveal());
    out.key("useSsl");
    out.boolean(smtp.use_ssl);
    out.end_mapping();
  });
  write_optional(out, "admin_user", platform_core.admin_user, [&](const AdminUserValues& admin) {
    out.begin_mapping();
    write_text(out, "username", admin.username);
    write_text(out, "first_name", admin.first_name);
    write_text(out, "last_name", admin.last_name);
    write_text(out, "email", admin.email);
    out.end_mapping();
  });
  out.end_mapping();
}

}  // namespace

// Fixed top-level order: settings, install_steps, then the four optional sections, each written as
// null when absent; install_steps is always a sequence, empty when the set is empty.
Result<std::string> serialize_config(const Config& config) {
  Emitter out;
  out.begin_mapping();
  out.key("settings");
  write_settings(out, config.settings);
  out.key("install_steps");
  out.begin_sequence();
  for (const InstallStep step : config.install_steps) {
    out.text(install_step_text(step));
  }
  out.end_sequence();
  write_optional(out, "infrastructure", config.infrastructure,
                 [&](const Infrastructure& value) { write_infrastructure(out, value); });
  write_optional(out, "products", config.products,
                 [&](const BundleInput& value) { write_products(out, value); });
  write_optional(out, "cert_manager", config.cert_manager,
                 [&](const CertManagerInput& value) { write_cert_manager(out, value); });
  write_optional(
      out, "platform_core", config.platform_core,
      [&](const PlatformCoreApplicationValues& value) { write_platform_core(out, value); });
  out.end_mapping();
  // finish() either returns the finished text or fails, for example on a path that is not valid
  // UTF-8.
  return out.finish();
}

}  // namespace tessaly::config

#pragma once
// YAML forms of the run-state records: readers as codecs of the YAML layer, writers onto a
// YamlEmitter. Records are mappings with every field written in table order; reading matches
// keys exactly, skips unknown keys, refuses repeats and names the first missing field.

#include <array>
#include <set>
#include <string_view>

#include "commons/config/infrastructure.h"
#include "commons/config/kubernetes_cluster.h"
#include "commons/context/records.h"
#include "commons/context/yaml_emitter.h"
#include "platform/yaml/record.h"
#include "support/secret.h"
#include "support/uuid.h"

namespace tessaly {

// Writers: each appends one value to the document; a failure is remembered by the emitter
// ("the enum variant NodeAuthentication::Password cannot be serialized", "path contains invalid
// UTF-8 characters").
void write_yaml(YamlEmitter& out, const ProvisionedVM& vm);
void write_yaml(YamlEmitter& out, const NodeCredentials& node);
void write_yaml(YamlEmitter& out, const ClusterCredentials& credentials);
void write_yaml(YamlEmitter& out, const CheckResult& check);
void write_yaml(YamlEmitter& out, const PreflightResults& preflight);
void write_yaml(YamlEmitter& out, const config::KubernetesCluster& cluster);
void write_yaml(YamlEmitter& out, const config::VMConfig& vm_config);

// A path as text; not UTF-8 fails.
void write_path(YamlEmitter& out, const std::filesystem::path& path);

template <typename T>
void write_yaml(YamlEmitter& out, const std::vector<T>& items) {
  out.begin_sequence();
  for (const T& item : items) write_yaml(out, item);
  out.end_sequence();
}

}  // namespace tessaly

namespace tessaly::yaml {

template <>
struct Codec<SecretString> {
  static Read<SecretString> read(Reader& reader, Node node);
};

// The text forms Uuid::parse accepts; other nodes expect "a formatted UUID string".
template <>
struct Codec<Uuid> {
  static Read<Uuid> read(Reader& reader, Node node);
};

// A sequence of UUIDs, repeats merged; an empty plain value is the empty set.
template <>
struct Codec<std::set<Uuid>> {
  static Read<std::set<Uuid>> read(Reader& reader, Node node);
};

// Exactly "Master" or "Worker".
template <>
struct Codec<VMRole> {
  static Read<VMRole> read(Reader& reader, Node node);
};

// Only a text (quoted, block, !!str, or plain that resolves to text) is a key path.
template <>
struct Codec<NodeAuthentication> {
  static Read<NodeAuthentication> read(Reader& reader, Node node);
};

template <>
struct Codec<ProvisionedVM> : RecordCodec<ProvisionedVM> {
  static constexpr std::string_view name = "struct ProvisionedVM";
  static constexpr std::array fields{required<&ProvisionedVM::name>("name"),
                                     required<&ProvisionedVM::ip_address>("ip_address"),
                                     required<&ProvisionedVM::role>("role")};
};

template <>
struct Codec<NodeCredentials> : RecordCodec<NodeCredentials> {
  static constexpr std::string_view name = "struct NodeCredentials";
  static constexpr std::array fields{required<&NodeCredentials::hostname>("hostname"),
                                     required<&NodeCredentials::ssh_port>("ssh_port"),
                                     required<&NodeCredentials::ssh_user>("ssh_user"),
                                     required<&NodeCredentials::authentication>("authentication")};
};

template <>
struct Codec<ClusterCredentials> : RecordCodec<ClusterCredentials> {
  static constexpr std::string_view name = "struct ClusterCredentials";
  static constexpr std::array fields{
      required<&ClusterCredentials::control_plane_nodes>("control_plane_nodes"),
      required<&ClusterCredentials::worker_nodes>("worker_nodes")};
};

template <>
struct Codec<CheckResult> : RecordCodec<CheckResult> {
  static constexpr std::string_view name = "struct CheckResult";
  static constexpr std::array fields{
      required<&CheckResult::id>("id"), required<&CheckResult::name>("name"),
      required<&CheckResult::passed>("passed"), required<&CheckResult::critical>("critical"),
      required<&CheckResult::message>("message")};
};

template <>
struct Codec<PreflightResults> : RecordCodec<PreflightResults> {
  static constexpr std::string_view name = "struct PreflightResults";
  static constexpr std::array fields{
      required<&PreflightResults::all_critical_passed>("all_critical_passed"),
      required<&PreflightResults::all_passed>("all_passed"),
      required<&PreflightResults::checks>("checks"),
      required<&PreflightResults::passed_count>("passed_count"),
      required<&PreflightResults::failed_count>("failed_count"),
      required<&PreflightResults::critical_failures>("critical_failures"),
      required<&PreflightResults::warnings>("warnings")};
};

template <>
struct Codec<config::KubernetesAuthMethod::KubeconfigFile>
    : RecordCodec<config::KubernetesAuthMethod::KubeconfigFile> {
  using T = config::KubernetesAuthMethod::KubeconfigFile;
  static constexpr std::string_view name = "struct variant KubernetesAuthMethod::KubeconfigFile";
  static constexpr std::array fields{required<&T::path>("path"), optional<&T::context>("context")};
};

template <>
struct Codec<config::KubernetesAuthMethod::ServiceAccountToken>
    : RecordCodec<config::KubernetesAuthMethod::ServiceAccountToken> {
  using T = config::KubernetesAuthMethod::ServiceAccountToken;
  static constexpr std::string_view name =
      "struct variant KubernetesAuthMethod::ServiceAccountToken";
  static constexpr std::array fields{required<&T::server_url>("server_url"),
                                     required<&T::token>("token")};
};

template <>
struct Codec<config::KubernetesAuthMethod::ClientCertificate>
    : RecordCodec<config::KubernetesAuthMethod::ClientCertificate> {
  using T = config::KubernetesAuthMethod::ClientCertificate;
  static constexpr std::string_view name = "struct variant KubernetesAuthMethod::ClientCertificate";
  static constexpr std::array fields{required<&T::server_url>("server_url"),
                                     required<&T::client_cert>("client_cert"),
                                     required<&T::client_key>("client_key")};
};

// The variant named by the mapping's local tag.
template <>
struct Codec<config::KubernetesAuthMethod> {
  static Read<config::KubernetesAuthMethod> read(Reader& reader, Node node);
};

template <>
struct Codec<config::KubernetesCluster> : RecordCodec<config::KubernetesCluster> {
  using T = config::KubernetesCluster;
  static constexpr std::string_view name = "struct KubernetesCluster";
  static constexpr std::array fields{required<&T::name>("name"),
                                     required<&T::server_url>("server_url"),
                                     required<&T::auth_method>("auth_method")};
};

// Missing keys take the sizing defaults.
template <>
struct Codec<config::VMConfig> : RecordCodec<config::VMConfig> {
  using T = config::VMConfig;
  static constexpr std::string_view name = "struct VMConfig";
  static constexpr std::array fields{
      defaulted<&T::master_count, [] { return config::k_default_master_count; }>("master_count"),
      defaulted<&T::worker_count, [] { return config::k_default_worker_count; }>("worker_count"),
      defaulted<&T::master_flavor, [] { return config::default_master_flavor(); }>("master_flavor"),
      defaulted<&T::worker_flavor, [] { return config::default_worker_flavor(); }>("worker_flavor"),
      defaulted<&T::vm_name_prefix, [] { return config::default_vm_name_prefix(); }>(
          "vm_name_prefix")};
};

}  // namespace tessaly::yaml

#pragma once
// The kubeconfig document: the known fields of clusters, users and contexts, and every key the
// model does not know, kept as raw YAML in file order and written back after the known keys.
// Comments are not kept. Lookups by name take the first entry of that name.
//
// Errors never quote a value of the document (tokens and keys live there): they name the file,
// the key path and the line and column.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/yaml/value.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly::kube {

// Keys outside the model, in file order, with their values as read.
using KeptKeys = yaml::YamlValue::Mapping;

// One entry of an `extensions` list.
struct NamedExtension {
  std::string name{};
  std::optional<yaml::YamlValue> extension{};
  KeptKeys kept{};
  friend bool operator==(const NamedExtension&, const NamedExtension&) = default;
};

struct ClusterDetails {
  std::optional<std::string> server{};
  std::optional<std::string> tls_server_name{};
  std::optional<bool> insecure_skip_tls_verify{};
  std::optional<std::string> certificate_authority{};       // a path
  std::optional<std::string> certificate_authority_data{};  // base64 of PEM
  std::optional<std::string> proxy_url{};
  std::optional<bool> disable_compression{};
  std::optional<std::vector<NamedExtension>> extensions{};
  KeptKeys kept{};
  friend bool operator==(const ClusterDetails&, const ClusterDetails&) = default;
};

struct AuthProviderConfig {
  std::string name{};
  // Text settings (an OIDC provider's id-token, refresh-token, client-secret...).
  std::optional<std::map<std::string, SecretString>> config{};
  KeptKeys kept{};
  friend bool operator==(const AuthProviderConfig&, const AuthProviderConfig&) = default;
};

struct ExecEnvEntry {
  std::string name{};
  std::string value{};
  KeptKeys kept{};
  friend bool operator==(const ExecEnvEntry&, const ExecEnvEntry&) = default;
};

struct ExecConfig {
  std::optional<std::string> api_version{};
  std::optional<std::string> command{};
  std::optional<std::vector<std::string>> args{};
  std::optional<std::vector<ExecEnvEntry>> env{};
  std::optional<std::string> install_hint{};
  std::optional<bool> provide_cluster_info{};
  std::optional<std::string> interactive_mode{};
  KeptKeys kept{};
  friend bool operator==(const ExecConfig&, const ExecConfig&) = default;
};

struct UserDetails {
  std::optional<std::string> client_certificate{};       // a path
  std::optional<std::string> client_certificate_data{};  // base64 of PEM
  std::optional<std::string> client_key{};               // a path
  std::optional<SecretString> client_key_data{};         // base64 of PEM
  std::optional<SecretString> token{};
  std::optional<std::string> token_file{};
  std::optional<std::string> as{};
  std::optional<std::vector<std::string>> as_groups{};
  std::optional<std::string> username{};
  std::optional<SecretString> password{};
  std::optional<AuthProviderConfig> auth_provider{};
  std::optional<ExecConfig> exec{};
  std::optional<std::vector<NamedExtension>> extensions{};
  KeptKeys kept{};
  friend bool operator==(const UserDetails&, const UserDetails&) = default;
};

struct ContextDetails {
  std::string cluster{};
  std::optional<std::string> user{};
  std::optional<std::string> namespace_name{};  // `namespace`
  std::optional<std::vector<NamedExtension>> extensions{};
  KeptKeys kept{};
  friend bool operator==(const ContextDetails&, const ContextDetails&) = default;
};

struct NamedCluster {
  std::string name{};
  std::optional<ClusterDetails> cluster{};
  KeptKeys kept{};
  friend bool operator==(const NamedCluster&, const NamedCluster&) = default;
};

struct NamedUser {
  std::string name{};
  std::optional<UserDetails> user{};
  KeptKeys kept{};
  friend bool operator==(const NamedUser&, const NamedUser&) = default;
};

struct NamedContext {
  std::string name{};
  std::optional<ContextDetails> context{};
  KeptKeys kept{};
  friend bool operator==(const NamedContext&, const NamedContext&) = default;
};

struct Kubeconfig {
  std::vector<NamedCluster> clusters{};
  std::vector<NamedUser> users{};
  std::vector<NamedContext> contexts{};
  std::optional<std::string> current_context{};
  std::optional<std::string> kind{};         // "Config" when given
  std::optional<std::string> api_version{};  // "v1" when given
  std::optional<yaml::YamlValue> preferences{};
  std::optional<std::vector<NamedExtension>> extensions{};
  KeptKeys kept{};
  friend bool operator==(const Kubeconfig&, const Kubeconfig&) = default;
};

// The first entry of that name, or null.
const NamedCluster* find_cluster(const Kubeconfig& doc, std::string_view name);
const NamedUser* find_user(const Kubeconfig& doc, std::string_view name);
const NamedContext* find_context(const Kubeconfig& doc, std::string_view name);

// The context names in file order.
std::vector<std::string> context_names(const Kubeconfig& doc);

// Reads `text` as exactly one kubeconfig document. An empty text, a second document, a syntax
// error, a value of the wrong type, a repeated key, or a `kind` other than "Config" or an
// `apiVersion` other than "v1" fail with the key path and position.
Result<Kubeconfig> parse_kubeconfig_yaml(std::string_view text);

// Reads the kubeconfig file at `path` (at most 8 MiB; UTF-8 with or without a byte order mark,
// or UTF-16 with one). Several documents are merged in order by merge_kubeconfigs; an empty file
// is an empty kubeconfig. Errors read "Failed to read kubeconfig '{path}'" with the cause.
Result<Kubeconfig> read_kubeconfig_file(const std::filesystem::path& path);

// The document as YAML: `clusters`, `users`, `contexts`, `current-context`, `kind`,
// `apiVersion`, `preferences`, `extensions`, then the kept keys; absent values and empty lists
// are left out. Texts that would read back as another type are quoted; lines are never wrapped.
Result<std::string> write_kubeconfig_yaml(const Kubeconfig& doc);

// Merges `second` into `first`: `kind`, `apiVersion`, `current-context`, `preferences`,
// `extensions` and kept keys from `first` when it has them, else from `second`; each of the
// clusters, users and contexts lists holds the entries of `first`, then those of `second` whose
// name `first` does not use (an entry of a taken name is dropped, not merged). Fails when both
// give a different `kind` ("kubeconfigs with mismatching kind cannot be merged") or
// `apiVersion` ("kubeconfigs with mismatching api version cannot be merged").
Result<Kubeconfig> merge_kubeconfigs(Kubeconfig first, Kubeconfig second);

}  // namespace tessaly::kube

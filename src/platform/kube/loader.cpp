// The kubeconfig loader: context selection, files, `*-data`, credentials and proxy rules.

#include "platform/kube/loader.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/yaml/emitter.h"
#include "platform/yaml/read.h"
#include "support/env.h"
#include "support/files.h"
#include "support/secret.h"
#include "support/text.h"

namespace tessaly::kube {
namespace {

// The extension name that exec_extension_json looks for among a cluster's extensions.
constexpr std::string_view k_exec_extension = "client.authentication.k8s.io/exec";
// The only exec apiVersion values load_exec accepts. A missing apiVersion is read as "" and is
// therefore rejected.
constexpr std::string_view k_exec_api_versions[] = {"client.authentication.k8s.io/v1",
                                                    "client.authentication.k8s.io/v1beta1"};

// True only for an engaged optional holding at least one character, so a key set to "" counts as
// not given.
bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

std::optional<std::string> first_non_empty(
    std::initializer_list<const std::optional<std::string>*> candidates) {
  for (const auto* candidate : candidates) {
    if (non_empty(*candidate)) {
      return **candidate;
    }
  }
  return std::nullopt;
}

// Reads the inputs of one entry: files relative to the kubeconfig, `*-data` as base64. `entry`
// ("user 'admin'") names the entry in errors.
class EntryReader {
 public:
  // base_dir is held by reference, so the path passed in must outlive the reader; in
  // client_config_from_kubeconfig both readers share one local base_dir.
  EntryReader(const std::filesystem::path& base_dir, std::string entry)
      : m_base_dir(base_dir), m_entry(std::move(entry)) {}

  const std::string& entry() const { return m_entry; }

  // Absolute paths, and every path when base_dir is empty, come back untouched and so resolve
  // against the working directory. Others are joined and normalized: base /home/u/.kube with
  // "../certs/ca.pem" gives /home/u/certs/ca.pem.
  std::filesystem::path resolve(const std::string& path) const {
    const std::filesystem::path p(path);
    return p.is_absolute() || m_base_dir.empty() ? p : (m_base_dir / p).lexically_normal();
  }

  Result<std::string> file(std::string_view key, const std::string& path) const {
    // The error context is the entry and the key, such as "user 'admin': tokenFile", never the
    // file's contents.
    return read_file(resolve(path)).with_context("{}: {}", m_entry, key);
  }

  Result<std::string> data(std::string_view key, std::string_view base64) const {
    std::string out;
    // Partly decoded bytes are wiped before the error returns, so a broken client-key-data leaves
    // no fragment of the key behind.
    if (!base64_decode(base64, out)) {
      secure_wipe(out);
      return Error::format("{}: {} is not valid base64", m_entry, key);
    }
    return out;
  }

  // PEM from `*-data` when given, else from the file; none when neither is given.
  Result<std::optional<std::string>> pem(std::string_view file_key,
                                         const std::optional<std::string>& path,
                                         std::string_view data_key,
                                         std::optional<std::string_view> data,
                                         std::string* origin) const {
    // A non-empty `*-data` wins even when the file key is also set, and the file is then never
    // read. origin is written only when material is found; otherwise it keeps its earlier text.
    if (data && !data->empty()) {
      *origin = fmt::format("{} of {}", data_key, m_entry);
      TRY_ASSIGN(std::string bytes, this->data(data_key, *data));
      return std::optional<std::string>(std::move(bytes));
    }
    if (non_empty(path)) {
      *origin = resolve(*path).string();
      TRY_ASSIGN(std::string bytes, file(file_key, *path));
      return std::optional<std::string>(std::move(bytes));
    }
    return std::optional<std::string>();
  }

 private:
  const std::filesystem::path& m_base_dir;
  std::string m_entry;
};

// The cluster's exec extension as JSON text, for a plugin that asks for the cluster.
Result<std::optional<std::string>> exec_extension_json(const ClusterDetails& cluster) {
  if (!cluster.extensions) {
    return std::optional<std::string>();
  }
  // Only the first entry with this name and a value is used; later entries with the same name are
  // ignored.
  for (const NamedExtension& extension : *cluster.extensions) {
    if (extension.name != k_exec_extension || !extension.extension) {
      continue;
    }
    // The YAML value is emitted back to text and reparsed as JSON, turning the free-form extension
    // tree into the JSON the plugin gets. A value that cannot become JSON fails with the extension
    // named.
    yaml::Emitter out;
    out.value(*extension.extension);
    TRY_ASSIGN(const std::string text, out.finish());
    TRY_ASSIGN(const nlohmann::json extension_json,
               yaml::to_result(yaml::from_yaml<nlohmann::json>(text)), "the cluster's {} extension",
               k_exec_extension);
    return std::optional<std::string>(extension_json.dump());
  }
  return std::optional<std::string>();
}

Result<ExecPluginConfig> load_exec(const EntryReader& reader, const ExecConfig& exec,
                                   const ClusterDetails& cluster) {
  ExecPluginConfig out;
  // A missing apiVersion becomes "", which the find below never matches, so it is an error rather
  // than a default.
  out.api_version = exec.api_version.value_or("");
  if (std::find(std::begin(k_exec_api_versions), std::end(k_exec_api_versions), out.api_version) ==
      std::end(k_exec_api_versions)) {
    return Error::format("{}: exec apiVersion is not one of {}, {}", reader.entry(),
                         k_exec_api_versions[0], k_exec_api_versions[1]);
  }
  if (!non_empty(exec.command)) {
    return Error::format("{}: exec has no command", reader.entry());
  }
  // A bare name such as "aws" is kept for a PATH lookup when the plugin starts. Anything with a
  // slash, e.g. "./bin/login", is resolved against the kubeconfig's directory like the file keys.
  out.command = exec.command->find('/') == std::string::npos
                    ? *exec.command
                    : reader.resolve(*exec.command).string();
  out.args = exec.args.value_or(std::vector<std::string>());
  if (exec.env) {
    for (const ExecEnvEntry& entry : *exec.env) {
      out.env.push_back(ExecEnvVar{entry.name, entry.value});
    }
  }
  out.interactive_mode = exec.interactive_mode.value_or("");
  // Only "Always" is refused; "", "Never" and "IfAvailable" pass.
  if (out.interactive_mode == "Always") {
    return Error::format(
        "{}: exec plugin needs a terminal (interactiveMode Always), which is not available here",
        reader.entry());
  }
  out.install_hint = exec.install_hint.value_or("");
  out.provide_cluster_info = exec.provide_cluster_info.value_or(false);
  // The cluster JSON is fetched only when the plugin asks for it; with no matching extension it
  // stays none instead of failing.
  if (out.provide_cluster_info) {
    TRY_ASSIGN(out.cluster_config_json, exec_extension_json(cluster), "{}", reader.entry());
  }
  return out;
}

Result<void> load_user(const EntryReader& reader, const UserDetails& user,
                       const ClusterDetails& cluster, KubeClientConfig& config) {
  // One origin string serves both pem calls, and each call overwrites it only when it finds
  // material. It is therefore copied into the certificate before the key lookup reuses it.
  std::string origin;
  TRY_ASSIGN(std::optional<std::string> certificate,
             reader.pem("client-certificate", user.client_certificate, "client-certificate-data",
                        user.client_certificate_data, &origin));
  if (certificate) {
    config.client_certificate = PemMaterial{std::move(*certificate), origin};
  }
  // The stored key is a SecretString, so it is revealed only as a view for pem, and the decoded
  // key goes straight back into a SecretString.
  std::optional<std::string_view> key_data;
  if (user.client_key_data) {
    key_data = user.client_key_data->reveal();
  }
  TRY_ASSIGN(std::optional<std::string> key,
             reader.pem("client-key", user.client_key, "client-key-data", key_data, &origin));
  if (key) {
    config.client_key = SecretPemMaterial{SecretString(std::move(*key)), origin};
  }
  // Either half alone, e.g. client-certificate-data without any key setting, is an error rather
  // than a one-sided TLS identity.
  if (config.client_certificate.has_value() != config.client_key.has_value()) {
    return Error::format("{}: a client certificate needs its key and a key its certificate",
                         reader.entry());
  }

  // Token sources are tried in the order token, tokenFile, auth-provider id-token, and only the
  // first present one is used; later ones are not read.
  if (user.token && !user.token->empty()) {
    config.bearer_token = *user.token;
  } else if (non_empty(user.token_file)) {
    TRY_ASSIGN(std::string text, reader.file("tokenFile", *user.token_file));
    // Surrounding white space, such as a trailing newline in the file, is trimmed, and the
    // untrimmed copy is wiped.
    config.bearer_token = SecretString(trim_unicode_whitespace(text));
    secure_wipe(text);
  } else if (user.auth_provider) {
    const AuthProviderConfig& provider = *user.auth_provider;
    const SecretString* id_token = nullptr;
    if (provider.config) {
      const auto it = provider.config->find("id-token");
      id_token = it == provider.config->end() || it->second.empty() ? nullptr : &it->second;
    }
    // An auth provider without a non-empty id-token fails instead of silently leaving the user
    // without credentials.
    if (id_token == nullptr) {
      return Error::format("{}: auth provider '{}' is not supported (only an id-token is used)",
                           reader.entry(), provider.name);
    }
    config.bearer_token = *id_token;
  }
  // Either field alone turns on basic auth; the other defaults to empty.
  const bool basic = non_empty(user.username) || (user.password && !user.password->empty());
  if (basic) {
    // Because the bearer token is assigned above, this conflict check covers tokens from all three
    // sources.
    if (config.bearer_token) {
      return Error::format("{}: username/password or a bearer token may be set, but not both",
                           reader.entry());
    }
    config.basic_auth =
        BasicAuth{user.username.value_or(""), user.password.value_or(SecretString())};
  }
  if (non_empty(user.as)) {
    config.impersonate_user = *user.as;
  }
  // Always assigned, as an empty list when as-groups is missing.
  config.impersonate_groups = user.as_groups.value_or(std::vector<std::string>());
  // exec is loaded alongside any token or basic auth; no conflict between them is checked.
  if (user.exec) {
    TRY_ASSIGN(config.exec, load_exec(reader, *user.exec, cluster));
  }
  return {};
}

}  // namespace

ProxyEnvironment ProxyEnvironment::from_process() {
  return ProxyEnvironment{env_var("HTTPS_PROXY"), env_var("https_proxy")};
}

Result<KubeClientConfig> client_config_from_kubeconfig(const Kubeconfig& doc,
                                                       const LoadOptions& options) {
  // An explicit context is used as given; only the document's current-context goes through the
  // emptiness check.
  const std::optional<std::string> context_name =
      options.context ? options.context : first_non_empty({&doc.current_context});
  if (!context_name) {
    return Error("no context is configured and the kubeconfig has no current-context");
  }
  const NamedContext* context = find_context(doc, *context_name);
  if (context == nullptr) {
    return Error::format("context '{}' not found", *context_name);
  }
  if (!context->context) {
    return Error::format("context '{}' has no context details", *context_name);
  }
  const ContextDetails& details = *context->context;
  const NamedCluster* cluster_entry = find_cluster(doc, details.cluster);
  if (cluster_entry == nullptr) {
    return Error::format("cluster '{}' not found", details.cluster);
  }
  if (!cluster_entry->cluster) {
    return Error::format("cluster '{}' has no cluster details", details.cluster);
  }
  const ClusterDetails& cluster = *cluster_entry->cluster;
  if (!non_empty(cluster.server)) {
    return Error::format("cluster '{}' has no server URL", details.cluster);
  }

  // parent_path of a bare name like "config" is empty, so relative paths then resolve against the
  // working directory, as with an empty kubeconfig_path.
  const std::filesystem::path base_dir = options.kubeconfig_path.parent_path();
  KubeClientConfig config;
  config.server = *cluster.server;
  config.insecure_skip_tls_verify = cluster.insecure_skip_tls_verify.value_or(false);
  config.disable_compression = cluster.disable_compression.value_or(false);
  config.tls_server_name = first_non_empty({&cluster.tls_server_name});
  config.proxy_url =
      first_non_empty({&cluster.proxy_url, &options.proxy_environment.https_proxy_upper,
                       &options.proxy_environment.https_proxy_lower});
  config.namespace_name = first_non_empty({&details.namespace_name}).value_or("default");

  const EntryReader cluster_reader(base_dir, fmt::format("cluster '{}'", details.cluster));
  std::string origin;
  TRY_ASSIGN(std::optional<std::string> ca,
             cluster_reader.pem("certificate-authority", cluster.certificate_authority,
                                "certificate-authority-data", cluster.certificate_authority_data,
                                &origin));
  if (ca) {
    config.certificate_authority = PemMaterial{std::move(*ca), origin};
  }

  // A context naming no user, or a user with no entry or no details, yields no credentials and no
  // error; only the cluster part is required.
  if (non_empty(details.user)) {
    const NamedUser* user = find_user(doc, *details.user);
    if (user != nullptr && user->user) {
      const EntryReader user_reader(base_dir, fmt::format("user '{}'", *details.user));
      TRY(load_user(user_reader, *user->user, cluster, config));
    }
  }
  return config;
}

}  // namespace tessaly::kube

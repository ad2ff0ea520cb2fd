/*
 * Turns a configured Kubernetes cluster into the two things a run needs: a client for the API, and
 * a kubeconfig that helm and kubectl can read. create_client chooses client settings by auth
 * method. It either reads a kubeconfig file or builds settings from a server URL with a token or a
 * client certificate. tool_kubeconfig either points the tools at the configured file and context,
 * or writes a temporary kubeconfig through write_temp_kubeconfig. ClusterError pairs a kind with
 * an Error payload, which is used as plain message text for two kinds and as the underlying cause
 * for the rest.
 */
#include "commons/executors/cluster/cluster.h"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "platform/http/url.h"
#include "platform/kube/kubeconfig.h"
#include "support/log.h"
#include "support/secret.h"
#include "support/text.h"

namespace tessaly::cluster {

namespace fs = std::filesystem;
using config::KubernetesAuthMethod;

namespace {

// debug() indexes this array by the numeric value of ClusterError::Kind, so the order must match
// the order of the kinds.
constexpr std::string_view k_cluster_kind_names[] = {
    "Kubeconfig", "Client", "InvalidServerUrl", "InvalidKubeconfig", "Yaml", "IoError"};

// Only these two kinds keep a plain message in the payload; every other kind keeps the underlying
// Error as its cause.
bool carries_text(ClusterError::Kind kind) {
  return kind == ClusterError::Kind::InvalidServerUrl ||
         kind == ClusterError::Kind::InvalidKubeconfig;
}

tl::unexpected<ClusterError> cluster_fail(ClusterError error) {
  return tl::unexpected<ClusterError>(std::move(error));
}

// A path from the record as the tools and the client read it: absolute against the working
// directory, lexically (no link is resolved, no `~` expanded).
std::string absolute_path(const std::string& path) {
  const fs::path p(path);
  // With cwd "/w", "certs/../ca.pem" becomes "/w/ca.pem". If the working directory cannot be read,
  // the path comes back unchanged and stays relative.
  if (p.is_absolute()) return path;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  return ec ? path : (cwd / p).lexically_normal().string();
}

Result<kube::PemMaterial> read_pem_file(const std::string& path, std::string_view what) {
  TRY_ASSIGN(std::string pem, read_file(path), "Failed to read the {} file", what);
  return kube::PemMaterial{std::move(pem), path};
}

// The client settings of a token or certificate method (ServiceAccountToken or
// ClientCertificate), files read; the TLS warning is logged here when there is no CA.
template <typename Method>
ClusterResult<kube::KubeClientConfig> server_url_config(const Method& method) {
  // The URL only has to parse; it is checked before any certificate file is read.
  if (!http::parse_url(method.server_url)) {
    return cluster_fail(ClusterError::invalid_server_url(method.server_url));
  }
  kube::KubeClientConfig config;
  config.server = method.server_url;
  // Without a CA certificate the client skips TLS verification instead of failing; the warning
  // below reports this.
  if (method.ca_cert) {
    auto ca = read_pem_file(*method.ca_cert, "CA certificate");
    if (!ca) return cluster_fail(ClusterError::client(std::move(ca).error()));
    config.certificate_authority = std::move(*ca);
  } else {
    config.insecure_skip_tls_verify = true;
  }
  // Chosen at compile time: the token method needs only its bearer token, while the certificate
  // method must read both the certificate and the key file.
  if constexpr (std::is_same_v<Method, KubernetesAuthMethod::ServiceAccountToken>) {
    config.bearer_token = method.token;
  } else {
    auto cert = read_pem_file(method.client_cert, "client certificate");
    if (!cert) return cluster_fail(ClusterError::client(std::move(cert).error()));
    auto key = read_file(method.client_key);
    if (!key) {
      return cluster_fail(ClusterError::client(
          std::move(key).error().context("Failed to read the client key file")));
    }
    config.client_certificate = std::move(*cert);
    // Unlike the certificate, the key is held as a SecretString, together with its path.
    config.client_key = kube::SecretPemMaterial{SecretString(std::move(*key)), method.client_key};
  }
  // Logged only after every file has been read, so a run that fails on a missing file prints no
  // TLS warning.
  if (!method.ca_cert) {
    log::warn(k_cluster_log_target, "Warning: TLS certificate validation is disabled");
  }
  return config;
}

ClusterResult<kube::KubeClientConfig> kubeconfig_file_config(
    const KubernetesAuthMethod::KubeconfigFile& method, const ClusterClientOptions& options) {
  // The file is read, then resolved with the configured context and the caller's proxy
  // environment. A failure at either step becomes a Kubeconfig error that keeps the cause.
  auto doc = kube::read_kubeconfig_file(method.path);
  if (!doc) return cluster_fail(ClusterError::kubeconfig(std::move(doc).error()));
  kube::LoadOptions load;
  load.kubeconfig_path = method.path;
  load.context = method.context;
  load.proxy_environment = options.proxy_environment;
  auto config = kube::client_config_from_kubeconfig(*doc, load);
  if (!config) return cluster_fail(ClusterError::kubeconfig(std::move(config).error()));
  return std::move(*config);
}

}  // namespace

std::string ClusterError::display() const {
  // Only the two text kinds include their message here. For the other kinds, the detail lives in
  // the cause, which the conversion to Error puts beneath this text.
  switch (m_kind) {
    case Kind::Kubeconfig:
      return "Kubeconfig error";
    case Kind::Client:
      return "Failed to create Kubernetes client";
    case Kind::InvalidServerUrl:
      return fmt::format("Invalid server URL: {}", m_payload.message());
    case Kind::InvalidKubeconfig:
      return fmt::format("Invalid kubeconfig: {}", m_payload.message());
    case Kind::Yaml:
      return "Failed to serialize kubeconfig to YAML";
    case Kind::IoError:
      return "I/O error";
  }
  return {};
}

std::string ClusterError::debug() const {
  // A text kind prints as its kind name with the quoted message, for example
  // InvalidServerUrl(...). The other kinds show the quoted chain of the whole cause.
  const std::string payload =
      carries_text(m_kind) ? debug_quote(m_payload.message()) : debug_quote(m_payload.chain());
  return fmt::format("{}({})", k_cluster_kind_names[static_cast<int>(m_kind)], payload);
}

const Error* ClusterError::cause() const { return carries_text(m_kind) ? nullptr : &m_payload; }

ClusterError::operator Error() const {
  const Error* inner = cause();
  // With a cause, the display text is added as context over it. A text kind becomes a single Error
  // that carries just the display text.
  return inner ? inner->context(display()) : Error(display());
}

Error wrap_client_error(const ClusterError& error) {
  // Uses only display(), so the cause's own chain does not appear in this message.
  return Error::format("Failed to create Kubernetes client: {}", error.display());
}

ClusterResult<kube::KubeClient> create_client(const config::KubernetesCluster& cluster,
                                              const ClusterClientOptions& options) {
  // The if constexpr lets one lambda cover every alternative: kubeconfig files take the file
  // route, and token and certificate methods go to server_url_config.
  auto config = std::visit(
      [&options](const auto& method) -> ClusterResult<kube::KubeClientConfig> {
        if constexpr (std::is_same_v<std::decay_t<decltype(method)>,
                                     KubernetesAuthMethod::KubeconfigFile>) {
          return kubeconfig_file_config(method, options);
        } else {
          return server_url_config(method);
        }
      },
      cluster.auth_method.value);
  if (!config) return cluster_fail(std::move(config).error());
  auto client = kube::KubeClient::create(*config, options.client);
  // A failure to create the client becomes the Client kind, with the underlying error kept as its
  // cause.
  if (!client) return cluster_fail(ClusterError::client(std::move(client).error()));
  return std::move(*client);
}

namespace {

// helm and kubectl get the context after their context option: a name that starts with "-" is
// refused rather than handed to them.
std::optional<ClusterError> context_refusal(std::string_view context) {
  // Only a leading "-" is refused; an empty name passes.
  if (!context.starts_with('-')) return std::nullopt;
  return ClusterError::invalid_kubeconfig(
      fmt::format("the context {} starts with \"-\", which helm and kubectl would read as an "
                  "option",
                  debug_quote(context)));
}

}  // namespace

ClusterResult<ToolKubeconfig> tool_kubeconfig(const config::KubernetesCluster& cluster) {
  const auto* file = std::get_if<KubernetesAuthMethod::KubeconfigFile>(&cluster.auth_method.value);
  if (file == nullptr) {
    const auto* token =
        std::get_if<KubernetesAuthMethod::ServiceAccountToken>(&cluster.auth_method.value);
    // When the method is not a token, std::get reads it as the client certificate method.
    const std::string& server_url =
        token ? token->server_url
              : std::get<KubernetesAuthMethod::ClientCertificate>(cluster.auth_method.value)
                    .server_url;
    // The cluster name becomes the context name in the temporary file, so it gets the same "-"
    // check as a configured context.
    if (auto refused = context_refusal(cluster.name)) return cluster_fail(std::move(*refused));
    auto tool = write_temp_kubeconfig(cluster.name, server_url, cluster.auth_method);
    if (tool) log::debug(k_cluster_log_target, "Created temporary kubeconfig at: {}", tool->path);
    return tool;
  }
  // Without a configured context the tools use the file's current-context, as the API client
  // does, so that both reach the same cluster.
  std::string context = "default";
  if (file->context) {
    context = *file->context;
  } else {
    auto doc = kube::read_kubeconfig_file(file->path);
    if (!doc) return cluster_fail(ClusterError::kubeconfig(std::move(doc).error()));
    if (doc->current_context && !doc->current_context->empty()) context = *doc->current_context;
  }
  if (auto refused = context_refusal(context)) return cluster_fail(std::move(*refused));
  // No temporary file is involved here: the tools read the configured file directly, so the last
  // member is empty.
  return ToolKubeconfig{file->path.string(), std::move(context), std::nullopt};
}

ClusterResult<ToolKubeconfig> write_temp_kubeconfig(std::string_view name,
                                                    std::string_view server_url,
                                                    const KubernetesAuthMethod& method) {
  // The same name is used for the cluster, user and context entries, so the single context links
  // the one cluster to the one user; an empty name becomes "temp-context".
  const std::string entry = name.empty() ? std::string("temp-context") : std::string(name);
  kube::ClusterDetails cluster;
  cluster.server = std::string(server_url);
  kube::UserDetails user;
  const std::optional<std::string>* ca_cert = nullptr;
  if (const auto* token = std::get_if<KubernetesAuthMethod::ServiceAccountToken>(&method.value)) {
    user.token = token->token;
    ca_cert = &token->ca_cert;
  } else if (const auto* cert =
                 std::get_if<KubernetesAuthMethod::ClientCertificate>(&method.value)) {
    // Paths in the written file are absolute, so they do not depend on the working directory of
    // whichever tool reads it.
    user.client_certificate = absolute_path(cert->client_cert);
    user.client_key = absolute_path(cert->client_key);
    ca_cert = &cert->ca_cert;
  } else {
    // A kubeconfig-file method has nothing to write; tool_kubeconfig handles that case before it
    // ever calls this function.
    return cluster_fail(
        ClusterError::invalid_kubeconfig("a kubeconfig file needs no temporary copy"));
  }
  if (*ca_cert) {
    cluster.certificate_authority = absolute_path(**ca_cert);
  } else {
    cluster.insecure_skip_tls_verify = true;
  }

  kube::Kubeconfig doc;
  doc.clusters.push_back({entry, std::move(cluster)});
  doc.users.push_back({entry, std::move(user)});
  doc.contexts.push_back({entry, kube::ContextDetails{entry, entry}});
  doc.current_context = entry;
  doc.kind = "Config";
  doc.api_version = "v1";
  auto text = kube::write_kubeconfig_yaml(doc);
  if (!text) return cluster_fail(ClusterError::yaml(std::move(text).error()));

  // The file is created only after serialisation has succeeded, so a YAML failure leaves no file
  // behind.
  auto file = TempFile::create(k_tool_kubeconfig_naming.prefix, k_tool_kubeconfig_naming.suffix);
  if (!file) return cluster_fail(ClusterError::io_error(std::move(file).error()));
  // A failed write drops `file`, which removes it. The text may hold the token: wiped either way.
  auto written = file->write(*text);
  secure_wipe(*text);
  if (!written) return cluster_fail(ClusterError::io_error(std::move(written).error()));
  const std::string path = file->path().string();
  log::debug(k_cluster_log_target, "Wrote temporary kubeconfig to: {}", path);
  // The TempFile moves into the result, so the file stays on disk for as long as the returned
  // value holds it.
  return ToolKubeconfig{path, entry, std::move(*file)};
}

}  // namespace tessaly::cluster

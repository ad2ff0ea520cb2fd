#pragma once
// Cluster access for a KubernetesCluster record: API clients for its three authentication
// methods, and the kubeconfig file and context handed to helm and kubectl.
//
// Token and client-certificate clusters are reached at the method's own `server_url` (the
// record's `server_url` is not consulted). With the method's `ca_cert` the server is verified
// against those CA certificates only; without it verification is off and every client creation
// logs "Warning: TLS certificate validation is disabled".

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "commons/config/kubernetes_cluster.h"
#include "platform/kube/kube_client.h"
#include "platform/kube/loader.h"
#include "support/error.h"
#include "support/files.h"

namespace tessaly::config {

// A temporary kubeconfig file shared by copies of a cluster record: the last holder to release
// its handle deletes the file (a failure is ignored) and closes it, on any thread.
class TempKubeconfigFile {
 public:
  explicit TempKubeconfigFile(TempFile file) : m_file(std::move(file)) {}
  const std::filesystem::path& path() const { return m_file.path(); }

 private:
  TempFile m_file;
};

}  // namespace tessaly::config

namespace tessaly::cluster {

inline constexpr std::string_view k_cluster_log_target =
    "installer_commons::executors::tasks::kubeconfig::models::cluster";

// The error of cluster access. Each kind has a fixed display text; Kubeconfig, Client, Yaml and
// IoError carry a cause, InvalidServerUrl and InvalidKubeconfig a text.
class ClusterError {
 public:
  enum class Kind { Kubeconfig, Client, InvalidServerUrl, InvalidKubeconfig, Yaml, IoError };

  static ClusterError kubeconfig(Error cause) { return {Kind::Kubeconfig, std::move(cause)}; }
  static ClusterError client(Error cause) { return {Kind::Client, std::move(cause)}; }
  static ClusterError invalid_server_url(std::string url) {
    return {Kind::InvalidServerUrl, Error(std::move(url))};
  }
  static ClusterError invalid_kubeconfig(std::string why) {
    return {Kind::InvalidKubeconfig, Error(std::move(why))};
  }
  static ClusterError yaml(Error cause) { return {Kind::Yaml, std::move(cause)}; }
  static ClusterError io_error(Error cause) { return {Kind::IoError, std::move(cause)}; }

  Kind kind() const { return m_kind; }
  // "Kubeconfig error", "Failed to create Kubernetes client", "Invalid server URL: {}",
  // "Invalid kubeconfig: {}", "Failed to serialize kubeconfig to YAML", "I/O error".
  std::string display() const;
  // The variant name with its payload in parentheses: "InvalidServerUrl(\"x\")".
  std::string debug() const;
  // The cause, for the kinds that carry one.
  const Error* cause() const;

  // The display text with the cause's chain under it.
  operator Error() const;  // NOLINT(google-explicit-constructor)

  friend bool operator==(const ClusterError&, const ClusterError&) = default;

 private:
  ClusterError(Kind kind, Error payload) : m_kind(kind), m_payload(std::move(payload)) {}

  Kind m_kind;
  Error m_payload;
};

template <typename T>
using ClusterResult = tl::expected<T, ClusterError>;

// "Failed to create Kubernetes client: {display}", without the cause chain.
Error wrap_client_error(const ClusterError& error);

// What a client is made with besides the record; tests point the proxy variables elsewhere.
struct ClusterClientOptions {
  kube::KubeClientOptions client;
  // The fallback proxy of kubeconfig-based clients.
  kube::ProxyEnvironment proxy_environment = kube::ProxyEnvironment::from_process();
};

// An API client for the cluster:
// - KubeconfigFile: the file read at `path` (literally), its configured context or else its
//   current-context, as kubectl would load it; any failure to read or load is Kubeconfig;
// - token and certificate: the method's URL (no URI → InvalidServerUrl with the configured
//   text, before anything is logged), bearer token or certificate and key files, `ca_cert`.
// Failures of the files the client reads and of the client itself are Client.
ClusterResult<kube::KubeClient> create_client(const config::KubernetesCluster& cluster,
                                              const ClusterClientOptions& options = {});

// The kubeconfig and context an external tool is to use; when it owns a temporary file, `path`
// names it and the file is deleted with this value.
struct ToolKubeconfig {
  std::string path;
  std::string context;
  std::optional<TempFile> temp_file;
};

// KubeconfigFile: the path as is, with the configured context, else the file's current-context,
// else "default" (reading the file fails as Kubeconfig). The other two methods: a new temporary
// kubeconfig from write_temp_kubeconfig. A context that starts with "-" is InvalidKubeconfig
// ("the context {} starts with \"-\", which helm and kubectl would read as an option"), before
// any file is written.
ClusterResult<ToolKubeconfig> tool_kubeconfig(const config::KubernetesCluster& cluster);

// How the temporary kubeconfigs handed to the tools are named in the temporary directory:
// "tessaly-kubeconfig-" + 6 random characters + ".yaml". They hold the cluster's token; a later
// run removes those a killed one left (remove_abandoned_temporaries).
inline constexpr TempNaming k_tool_kubeconfig_naming{"tessaly-kubeconfig-", ".yaml",
                                                     TempEntry::File};

// A new temporary kubeconfig (k_tool_kubeconfig_naming, mode 0600, in the temporary
// directory) with one cluster, user and context named `name` ("temp-context" when empty) and
// that context current. Certificate and CA paths are written absolute (against the working
// directory), since the file lives elsewhere. Only for the token and certificate methods.
ClusterResult<ToolKubeconfig> write_temp_kubeconfig(std::string_view name,
                                                    std::string_view server_url,
                                                    const config::KubernetesAuthMethod& method);

}  // namespace tessaly::cluster

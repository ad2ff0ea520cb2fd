#pragma once
// KubeClientConfig: everything a Kubernetes API client needs to reach one cluster as one user,
// as plain data. The kubeconfig loader fills it (paths already resolved, `*-data` already
// decoded, files already read); the client validates the PEM material when it is created and
// never reads the kubeconfig itself. Secrets are held in SecretString so that a copy of this
// struct cannot be logged by accident.

#include <optional>
#include <string>
#include <vector>

#include "support/secret.h"

namespace tessaly::kube {

// PEM text and where it came from: a file path, or the kubeconfig setting that held it inline
// (for example "certificate-authority-data"). The origin is what error messages name; the PEM
// text itself is never quoted.
struct PemMaterial {
  std::string pem;
  std::string origin;
  friend bool operator==(const PemMaterial&, const PemMaterial&) = default;
};

// A private key in PEM form, kept as a secret, and where it came from.
struct SecretPemMaterial {
  SecretString pem;
  std::string origin;
  friend bool operator==(const SecretPemMaterial&, const SecretPemMaterial&) = default;
};

// HTTP Basic credentials.
struct BasicAuth {
  std::string username;
  SecretString password;
  friend bool operator==(const BasicAuth&, const BasicAuth&) = default;
};

// One environment variable an exec credential plugin is started with (overlaid on ours).
struct ExecEnvVar {
  std::string name;
  std::string value;
  friend bool operator==(const ExecEnvVar&, const ExecEnvVar&) = default;
};

// An exec credential plugin for the client to run before its first request. The plugin prints
// an ExecCredential object whose status carries a token or a client certificate and key.
struct ExecPluginConfig {
  // "client.authentication.k8s.io/v1" or "client.authentication.k8s.io/v1beta1".
  std::string api_version;
  // The program: a bare name is looked up on PATH; one holding "/" is already made absolute
  // against the kubeconfig file's directory.
  std::string command;
  std::vector<std::string> args;
  std::vector<ExecEnvVar> env;
  // "Never", "IfAvailable" or "Always" as written; empty when the kubeconfig has none. The
  // client runs plugins without a terminal, so "Always" is refused.
  std::string interactive_mode;
  // Pass the cluster (server, CA, proxy, tls-server-name and `cluster_config_json`) to the
  // plugin in KUBERNETES_EXEC_INFO.
  bool provide_cluster_info = false;
  // The cluster's "client.authentication.k8s.io/exec" extension as JSON text, or none.
  std::optional<std::string> cluster_config_json;
  // Shown by kubectl when the program is missing; passed on in our error text.
  std::string install_hint;
  friend bool operator==(const ExecPluginConfig&, const ExecPluginConfig&) = default;
};

struct KubeClientConfig {
  // The API server's base URL as written in the kubeconfig ("https://host:6443", possibly with
  // a path prefix that requests keep).
  std::string server;
  // CA certificates (one or more PEM blocks) that sign the server's certificate. With them,
  // only these are trusted; none: the system's trust store.
  std::optional<PemMaterial> certificate_authority;
  // Skip verification of the server's certificate and host name.
  bool insecure_skip_tls_verify = false;
  // Ask the server for uncompressed replies (the cluster's `disable-compression`).
  bool disable_compression = false;
  // The host name to verify the server's certificate against (and send in SNI) instead of the
  // URL's host; none: the URL's host.
  std::optional<std::string> tls_server_name;
  // Client certificate (may be a chain: certificate, then issuers) and its private key, both
  // PEM; set together or not at all.
  std::optional<PemMaterial> client_certificate;
  std::optional<SecretPemMaterial> client_key;
  // Bearer token sent as "Authorization: Bearer <token>" (from `token`, `tokenFile` or an
  // auth-provider's id-token).
  std::optional<SecretString> bearer_token;
  // Basic credentials; never set together with `bearer_token`.
  std::optional<BasicAuth> basic_auth;
  // Sent as Impersonate-User, and each group as one Impersonate-Group header.
  std::optional<std::string> impersonate_user;
  std::vector<std::string> impersonate_groups;
  // The proxy every request goes through ("http://proxy:3128"); none: a direct connection.
  // The loader has already applied the choice between `proxy-url` and the environment.
  std::optional<std::string> proxy_url;
  // A credential plugin to run for the token or certificate; none: no plugin.
  std::optional<ExecPluginConfig> exec;
  // The selected context's namespace, else "default".
  std::string namespace_name = "default";
  friend bool operator==(const KubeClientConfig&, const KubeClientConfig&) = default;
};

}  // namespace tessaly::kube

#pragma once
// The kubeconfig loader: turns one context of a kubeconfig document into the settings of an API
// client, as kubectl reads them. Files the document names (CA, client certificate and key,
// token file) are read here, so the client holds no path.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/kube/client_config.h"
#include "platform/kube/kubeconfig.h"
#include "support/result.h"

namespace tessaly::kube {

// The proxy variables the loader falls back to, passed in so that callers decide where they
// come from.
struct ProxyEnvironment {
  std::optional<std::string> https_proxy_upper;  // HTTPS_PROXY
  std::optional<std::string> https_proxy_lower;  // https_proxy

  // HTTPS_PROXY and https_proxy of this process.
  static ProxyEnvironment from_process();
};

struct LoadOptions {
  // The file the document was read from: relative paths in it (`certificate-authority`,
  // `client-certificate`, `client-key`, `tokenFile`, an exec `command` holding "/") resolve
  // against its directory. Empty: against the working directory.
  std::filesystem::path kubeconfig_path;
  // The context to use; none: the document's current-context.
  std::optional<std::string> context;
  ProxyEnvironment proxy_environment;
};

// The client settings of the selected context:
// - context: the configured one, else the non-empty current-context, else an error; it and its
//   cluster must exist with details, and the cluster must have a server;
// - namespace: the context's, else "default";
// - proxy: the cluster's non-empty `proxy-url`, else a non-empty HTTPS_PROXY, else a non-empty
//   https_proxy, else none;
// - CA, client certificate and key: `*-data` (base64) when given, else the named file;
// - credentials of the user the context names (none when it names none or the user has no
//   entry): `token`, else `tokenFile` (read, white space trimmed), else an auth-provider's
//   `id-token`; `username`/`password`; `as` and `as-groups`; `exec`, checked here (a supported
//   apiVersion, a command, not `interactiveMode: Always`) and run by the client.
// Errors name the context, cluster or user and the setting or file at fault, never a value.
Result<KubeClientConfig> client_config_from_kubeconfig(const Kubeconfig& doc,
                                                       const LoadOptions& options);

}  // namespace tessaly::kube

#pragma once
// Exec credential plugins: the program a kubeconfig user names under `exec`, run without a
// terminal to obtain a bearer token or a client certificate and key.
//
// The plugin gets the configured arguments, the configured environment over ours,
// KUBERNETES_EXEC_INFO (an ExecCredential whose spec says it is not interactive and, with
// provideClusterInfo, describes the cluster), stdin from /dev/null and 60 seconds. It prints an
// ExecCredential whose `status` carries `token`, or `clientCertificateData` and
// `clientKeyData`. Its output is never logged or quoted.

#include <stop_token>

#include "platform/kube/client_config.h"
#include "support/result.h"

namespace tessaly::kube {

// `config` with the credentials of its exec plugin in place of `exec` (a token replaces any
// bearer token or Basic credentials; a certificate and key replace the configured ones). A
// configuration without a plugin is returned unchanged. Errors (one message, naming the
// program): "The exec credential plugin '{cmd}' needs a terminal (interactiveMode Always)",
// "... has an unsupported apiVersion '{v}'", "... could not be started: {why}[ ({hint})]",
// "... failed ({status}): {stderr, at most 512 characters}", "... failed: {why}" (its output
// could not be read, or passed 64 MiB), "... timed out after 60 s",
// "... printed no ExecCredential", "... returned no token and no client certificate".
Result<KubeClientConfig> with_exec_credentials(KubeClientConfig config, std::stop_token stop = {});

}  // namespace tessaly::kube

#pragma once
// The PEM checks a KubeClient makes when it is created, with OpenSSL, so that unusable TLS
// material fails before any request. Errors name the material's origin, never its text.

#include "platform/kube/client_config.h"
#include "support/result.h"

namespace tessaly::kube::detail {

// At least one certificate, and nothing that fails to parse.
// Error: "Failed to load the CA certificates from {origin}: {why}".
Result<void> check_ca_certificates(const PemMaterial& ca);

// A certificate (more may follow: its issuers) and an unencrypted private key that belongs to
// it. Errors: "Failed to load the client certificate from {origin}: {why}", the same for "the
// client key", "The client key from {origin} does not match the client certificate from
// {origin}".
Result<void> check_client_pair(const PemMaterial& certificate, const SecretPemMaterial& key);

}  // namespace tessaly::kube::detail

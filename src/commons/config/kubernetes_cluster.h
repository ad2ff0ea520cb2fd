#pragma once
// The cluster access record: KubernetesCluster and KubernetesAuthMethod.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "support/secret.h"

namespace tessaly::config {

// A temporary kubeconfig file owned by cluster access; deleted when its last holder is released.
// Only its shared handle lives here.
class TempKubeconfigFile;

struct KubernetesAuthMethod {
  struct KubeconfigFile {
    std::filesystem::path path;
    std::optional<std::string> context;
    // In memory only: set when `path` names a temporary kubeconfig written by the kubeconfig
    // step. Copies share it; never read or written, and not part of equality.
    std::shared_ptr<TempKubeconfigFile> temp_file;

    friend bool operator==(const KubeconfigFile& a, const KubeconfigFile& b) {
      return a.path == b.path && a.context == b.context;
    }
  };
  struct ServiceAccountToken {
    std::string server_url;
    SecretString token;
    // Path of a PEM file of the CA certificates that sign the API server's certificate; with
    // it the server is verified against them, without it not at all.
    std::optional<std::string> ca_cert{};

    friend bool operator==(const ServiceAccountToken&, const ServiceAccountToken&) = default;
  };
  struct ClientCertificate {
    std::string server_url;
    std::string client_cert;
    std::string client_key;
    // As for ServiceAccountToken.
    std::optional<std::string> ca_cert{};

    friend bool operator==(const ClientCertificate&, const ClientCertificate&) = default;
  };

  // Index 0, 1, 2 in this order.
  std::variant<KubeconfigFile, ServiceAccountToken, ClientCertificate> value;

  // "KubeconfigFile", "ServiceAccountToken" or "ClientCertificate".
  std::string_view variant_name() const;

  friend bool operator==(const KubernetesAuthMethod&, const KubernetesAuthMethod&) = default;
};

inline constexpr std::string_view k_auth_method_names[] = {"KubeconfigFile", "ServiceAccountToken",
                                                           "ClientCertificate"};

struct KubernetesCluster {
  std::string name;
  std::string server_url;
  KubernetesAuthMethod auth_method;

  friend bool operator==(const KubernetesCluster&, const KubernetesCluster&) = default;
};

// The wizard's choice of where a cluster record comes from, in menu order.
enum class KubeconfigSource : std::uint8_t { DefaultFile, CustomPath, Manual };
std::string_view kubeconfig_source_text(KubeconfigSource source);
// The wizard's preselection: DefaultFile without a record or for a KubeconfigFile record whose
// path equals default_kubeconfig_path() (compared component by component), CustomPath for any
// other KubeconfigFile, Manual for the other two variants.
KubeconfigSource preselected_kubeconfig_source(const std::optional<KubernetesCluster>& cluster);

// KUBECONFIG_PATH when set and valid UTF-8 (empty included), else home + ".kube/config", else
// the literal "~/.kube/config".
std::filesystem::path default_kubeconfig_path();

// Diagnostic forms; the token shows as "***".
std::string debug_string(const KubernetesAuthMethod& value);
std::string debug_string(const KubernetesCluster& value);

}  // namespace tessaly::config

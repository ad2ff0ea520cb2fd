/*
 * Supplies the menu texts for choosing a kubeconfig source, the source to preselect for a
 * configured cluster, the default kubeconfig path, and the diagnostic forms of a cluster and its
 * authentication method. The preselection compares the configured kubeconfig path with
 * default_kubeconfig_path() component by component, using path_components, so spelling differences
 * in separators do not change the choice.
 */
#include "commons/config/kubernetes_cluster.h"

#include <algorithm>
#include <vector>

#include "commons/config/debug_form.h"
#include "support/env.h"
#include "support/overloaded.h"

namespace tessaly::config {
namespace {

// A path as its components: whether it is absolute, then the maximal runs of non-"/" bytes, with
// a "." after a "/" dropped (a leading "." stays). Repeated and trailing separators therefore do
// not count, as in the comparison of paths by component.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> components;
  // The first element marks an absolute path with "/" and a relative one with "", so "/a" and "a"
  // never compare equal.
  components.emplace_back(path.starts_with('/') ? "/" : "");
  std::size_t at = 0;
  while (at < path.size()) {
    // find yields npos when no "/" remains, and min caps it at the end of the text.
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view component = path.substr(at, end - at);
    // Empty runs from repeated or trailing "/" are dropped, and "." only after a "/":
    // "/home/u//.kube/./config/" gives {"/", "home", "u", ".kube", "config"}, while "./a" gives
    // {"", ".", "a"}.
    if (!component.empty() && !(at > 0 && component == ".")) components.push_back(component);
    // Steps past the separator; after the last component at exceeds the size and the loop ends.
    at = end + 1;
  }
  return components;
}

}  // namespace

std::string_view KubernetesAuthMethod::variant_name() const {
  return k_auth_method_names[value.index()];
}

std::string_view kubeconfig_source_text(KubeconfigSource source) {
  switch (source) {
    case KubeconfigSource::DefaultFile:
      return "Use default kubeconfig";
    case KubeconfigSource::CustomPath:
      return "Enter custom kubeconfig path";
    case KubeconfigSource::Manual:
      return "Enter cluster information manually";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

KubeconfigSource preselected_kubeconfig_source(const std::optional<KubernetesCluster>& cluster) {
  // With no cluster configured the default kubeconfig file is preselected.
  if (!cluster) {
    return KubeconfigSource::DefaultFile;
  }
  const auto* file = std::get_if<KubernetesAuthMethod::KubeconfigFile>(&cluster->auth_method.value);
  // A token or client-certificate method means the cluster was entered manually.
  if (file == nullptr) {
    return KubeconfigSource::Manual;
  }
  const std::filesystem::path default_path = default_kubeconfig_path();
  // No "~" expansion or link resolution happens here: a configured "~/.kube/config" matches only a
  // default that is literally "~/.kube/config", otherwise it preselects CustomPath.
  return path_components(file->path.native()) == path_components(default_path.native())
             ? KubeconfigSource::DefaultFile
             : KubeconfigSource::CustomPath;
}

std::filesystem::path default_kubeconfig_path() {
  // KUBECONFIG_PATH, when the environment gives it, wins over the home directory.
  if (auto configured = env_var("KUBECONFIG_PATH")) {
    return std::filesystem::path(*configured);
  }
  if (auto home = home_dir()) {
    return *home / ".kube" / "config";
  }
  // Without a home directory the unexpanded "~" form is returned as it stands.
  return std::filesystem::path("~/.kube/config");
}

std::string debug_string(const KubernetesAuthMethod& value) {
  return std::visit(Overloaded{
                        [](const KubernetesAuthMethod::KubeconfigFile& file) {
                          return DebugStruct("KubeconfigFile")
                              .path("path", file.path)
                              .optional_text("context", file.context)
                              .finish();
                        },
                        [](const KubernetesAuthMethod::ServiceAccountToken& token) {
                          // The token goes through secret so that it shows masked; server URL and
                          // CA certificate are shown.
                          return DebugStruct("ServiceAccountToken")
                              .text("server_url", token.server_url)
                              .secret("token", token.token)
                              .optional_text("ca_cert", token.ca_cert)
                              .finish();
                        },
                        [](const KubernetesAuthMethod::ClientCertificate& cert) {
                          return DebugStruct("ClientCertificate")
                              .text("server_url", cert.server_url)
                              .text("client_cert", cert.client_cert)
                              .text("client_key", cert.client_key)
                              .optional_text("ca_cert", cert.ca_cert)
                              .finish();
                        },
                    },
                    value.value);
}

// The authentication method is embedded raw with its own debug form, so its variant name and
// fields appear nested.
std::string debug_string(const KubernetesCluster& value) {
  return DebugStruct("KubernetesCluster")
      .text("name", value.name)
      .text("server_url", value.server_url)
      .raw("auth_method", debug_string(value.auth_method))
      .finish();
}

}  // namespace tessaly::config

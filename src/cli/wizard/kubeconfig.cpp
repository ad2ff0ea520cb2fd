/*
 * Builds the Kubernetes cluster record that the wizard stores. The operator picks where the
 * kubeconfig comes from. Then either one context of a kubeconfig file is read into a record, or a
 * server URL and a token or certificate paths are typed in. Values of the existing record are
 * offered as defaults, and a context it names is preselected. Failures reading the file or
 * converting the context come back as the wizard's Error.
 */
#include "cli/wizard/kubeconfig.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

#include "cli/wizard/prompts.h"
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "support/log.h"

namespace tessaly::cli::wizard {
namespace {

using config::KubeconfigSource;
using config::KubernetesAuthMethod;
using config::KubernetesCluster;

constexpr std::string_view k_kubeconfig_log_target = "tessaly_installer_cli::wizard::kubeconfig";

// The order must match the enumerator values, because preselected_kubeconfig_source's result is
// cast to an index into this array.
constexpr std::array k_kubeconfig_sources = {
    KubeconfigSource::DefaultFile, KubeconfigSource::CustomPath, KubeconfigSource::Manual};

// Offered by the manual way when there is no earlier cluster: the API service as pods reach it.
constexpr std::string_view k_in_cluster_server_url = "https://kubernetes.default.svc";

constexpr std::string_view k_token_method = "Service Account Token";
constexpr std::string_view k_certificate_method = "Client Certificate";

// Gives the position of the context called `name`, or none when no name is given or the file lacks
// it; of duplicate names, the first one wins.
std::optional<std::size_t> context_index(const kube::Kubeconfig& kubeconfig,
                                         const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const auto found = std::find_if(kubeconfig.contexts.begin(), kubeconfig.contexts.end(),
                                  [&](const kube::NamedContext& c) { return c.name == *name; });
  if (found == kubeconfig.contexts.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kubeconfig.contexts.begin());
}

// The cluster of one context of the kubeconfig file at `path`, read literally.
Result<KubernetesCluster> cluster_from_file(WizardIo& io, const std::filesystem::path& path,
                                            const std::optional<std::string>& preferred) {
  auto kubeconfig = kube::read_kubeconfig_file(path);
  if (!kubeconfig) {
    return Error::format("Failed to read kubeconfig: {}", kubeconfig.error().chain());
  }
  TRY_ASSIGN(const std::string context, select_kubeconfig_context(io, *kubeconfig, preferred));
  auto record = cluster_from_kubeconfig_context(*kubeconfig, context, path);
  // Conversion failures are cluster errors, turned into the wizard's Error through their display
  // text.
  if (!record) return io_error_from_cluster_error(record.error());
  return std::move(*record);
}

// A server URL with a token or a client certificate, typed in.
Result<KubernetesCluster> manual_cluster(WizardIo& io,
                                         const std::optional<KubernetesCluster>& existing) {
  // Only a client-certificate record supplies defaults for the method and the paths. A token is
  // never offered back, because its prompt starts empty.
  const auto* certificate =
      existing ? std::get_if<KubernetesAuthMethod::ClientCertificate>(&existing->auth_method.value)
               : nullptr;
  TRY_ASSIGN(std::string url,
             prompt_text(io.terminal, "Kubernetes API server URL",
                         existing ? existing->server_url : std::string(k_in_cluster_server_url)));
  TRY_ASSIGN(const std::string method,
             select_from_list(io.terminal, "Select authentication method",
                              {std::string(k_token_method), std::string(k_certificate_method)},
                              certificate != nullptr ? 1 : 0));
  // Any choice other than the token item falls through to the certificate branch.
  if (method == k_token_method) {
    TRY_ASSIGN(SecretString token,
               prompt_password(io.terminal, "Service account token", SecretString()));
    // The name is left empty, and the URL is stored both as the server URL and inside the auth
    // method.
    return KubernetesCluster{
        "", url, {KubernetesAuthMethod::ServiceAccountToken{url, std::move(token)}}};
  }
  // Reads one string member of the existing certificate through a pointer to member, so each path
  // prompt offers its own earlier value, or none for a new or non-certificate record.
  const auto offered = [&](const std::string KubernetesAuthMethod::ClientCertificate::*field) {
    return certificate != nullptr ? std::optional<std::string>(certificate->*field) : std::nullopt;
  };
  TRY_ASSIGN(std::string cert,
             prompt_text(io.terminal, "Client certificate path",
                         offered(&KubernetesAuthMethod::ClientCertificate::client_cert)));
  TRY_ASSIGN(std::string key,
             prompt_text(io.terminal, "Client key path",
                         offered(&KubernetesAuthMethod::ClientCertificate::client_key)));
  return KubernetesCluster{
      "", url, {KubernetesAuthMethod::ClientCertificate{url, std::move(cert), std::move(key)}}};
}

}  // namespace

Result<KubernetesCluster> configure_kubernetes_cluster(WizardIo& io, std::string_view title,
                                                       std::optional<KubernetesCluster> existing) {
  log::info(k_kubeconfig_log_target, "Configure Kubernetes cluster: {}", title);
  const auto preselected =
      static_cast<std::size_t>(config::preselected_kubeconfig_source(existing));
  TRY_ASSIGN(
      const KubeconfigSource source,
      select_from_list(io.terminal, title, std::span<const KubeconfigSource>(k_kubeconfig_sources),
                       preselected, config::kubeconfig_source_text));
  const auto* file =
      existing ? std::get_if<KubernetesAuthMethod::KubeconfigFile>(&existing->auth_method.value)
               : nullptr;
  // A context name is carried over only from a record that was read from a kubeconfig file.
  const std::optional<std::string> preferred = file != nullptr ? file->context : std::nullopt;
  switch (source) {
    case KubeconfigSource::DefaultFile:
      return cluster_from_file(io, config::default_kubeconfig_path(), preferred);
    case KubeconfigSource::CustomPath: {
      // The path prompt offers the existing record's file path, else the default kubeconfig path.
      const std::filesystem::path offered =
          file != nullptr ? file->path : config::default_kubeconfig_path();
      TRY_ASSIGN(const std::string path,
                 prompt_text(io.terminal, "Kubeconfig path", offered.string()));
      // The typed string goes straight to the read; nothing here expands or checks it.
      return cluster_from_file(io, path, preferred);
    }
    case KubeconfigSource::Manual:
      break;
  }
  return manual_cluster(io, existing);
}

Result<std::string> select_kubeconfig_context(WizardIo& io, const kube::Kubeconfig& kubeconfig,
                                              const std::optional<std::string>& preferred) {
  // An empty context list is refused before the menu, which would have no item to show.
  if (kubeconfig.contexts.empty()) return Error("Kubeconfig contains no contexts");
  // The cursor falls back from the preferred name to the file's current context, then to index 0.
  // For example, a preferred name missing from a file whose contexts are a and b, with current
  // context b, puts the cursor at index 1.
  auto cursor = context_index(kubeconfig, preferred);
  if (!cursor) cursor = context_index(kubeconfig, kubeconfig.current_context);
  return select_from_list(io.terminal, "Select context", kube::context_names(kubeconfig),
                          cursor.value_or(0));
}

// Only the display text is kept, so callers cannot tell one cluster error kind from another.
Error io_error_from_cluster_error(const cluster::ClusterError& error) {
  return Error(error.display());
}

}  // namespace tessaly::cli::wizard

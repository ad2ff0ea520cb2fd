// What a kubeconfig fetched from a node may hold: embedded data only, never a reference to a
// file, a command or a proxy of the operator's machine.
#include <optional>
#include <string>

#include "commons/context/store/paths.h"
#include "commons/executors/tasks/kubeconfig/executors/fetch_kubeconfig.h"
#include "support/shown_name.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The first key of a model's unknown keys, shown; none when there is none.
std::optional<std::string> first_kept_key(const kube::KeptKeys& kept) {
  // Only the first key, in the kept list's order, is reported. A key that is not text gets a
  // placeholder instead of its value.
  if (kept.empty()) return std::nullopt;
  const std::string* text = kept.front().first.as_text();
  return text ? shown_name(*text) : std::string("a key that is not text");
}

std::optional<std::string> refused_user_key(const kube::NamedUser& entry) {
  // Order: unknown keys at entry level, then the named fields in the fixed order below, then
  // unknown keys inside the details. Only the first hit is reported, so one refusal names one key
  // even when several are present.
  if (auto key = first_kept_key(entry.kept)) return key;
  // An entry without details has nothing further to refuse.
  if (!entry.user) return std::nullopt;
  const kube::UserDetails& user = *entry.user;
  if (user.client_certificate) return "client-certificate";
  if (user.client_key) return "client-key";
  if (user.token_file) return "tokenFile";
  if (user.as) return "as";
  if (user.as_groups) return "as-groups";
  if (user.auth_provider) return "auth-provider";
  if (user.exec) return "exec";
  if (user.extensions) return "extensions";
  return first_kept_key(user.kept);
}

// Follows the same order as refused_user_key: entry-level unknown keys, named fields, then unknown
// detail keys.
std::optional<std::string> refused_cluster_key(const kube::NamedCluster& entry) {
  if (auto key = first_kept_key(entry.kept)) return key;
  if (!entry.cluster) return std::nullopt;
  const kube::ClusterDetails& cluster = *entry.cluster;
  if (cluster.certificate_authority) return "certificate-authority";
  if (cluster.proxy_url) return "proxy-url";
  if (cluster.extensions) return "extensions";
  return first_kept_key(cluster.kept);
}

tl::unexpected<cluster::ClusterError> refuse(std::string_view what, std::string_view name,
                                             std::string_view source, std::string_view key) {
  // With an empty source the " of '…'" part is left out, giving "user 'admin' has `exec`, …"; with
  // a source it names the file after the entry.
  const std::string of_source =
      source.empty() ? std::string() : fmt::format(" of '{}'", shown_name(source));
  return tl::unexpected(cluster::ClusterError::invalid_kubeconfig(fmt::format(
      "{} '{}'{} has `{}`, which a kubeconfig fetched from a node must not hold (only embedded "
      "credentials are accepted)",
      what, shown_name(name), of_source, key)));
}

}  // namespace

cluster::ClusterResult<void> check_fetched_kubeconfig(const kube::Kubeconfig& doc,
                                                      std::string_view source) {
  // All users are checked before any cluster, so a document refused on both counts reports the
  // user.
  for (const kube::NamedUser& user : doc.users) {
    if (auto key = refused_user_key(user)) return refuse("user", user.name, source, *key);
  }
  for (const kube::NamedCluster& cluster : doc.clusters) {
    if (auto key = refused_cluster_key(cluster)) {
      return refuse("cluster", cluster.name, source, *key);
    }
  }
  return {};
}

fs::path saved_kubeconfig_path(const fs::path& state_dir) {
  return state_dir / k_saved_kubeconfig_name;
}

cluster::ClusterResult<void> check_saved_kubeconfig(
    const std::optional<config::KubernetesCluster>& record, const fs::path& state_dir) {
  // Only a record whose auth method is KubeconfigFile can name the saved file. No record, or
  // another method, passes.
  if (!record) return {};
  const auto* file =
      std::get_if<config::KubernetesAuthMethod::KubeconfigFile>(&record->auth_method.value);
  if (file == nullptr) return {};
  std::error_code ec;
  // fs::equivalent compares the files themselves, following links. On an error, such as either
  // path missing, it returns false and sets `ec`, so a missing file passes here.
  if (!fs::equivalent(file->path, saved_kubeconfig_path(state_dir), ec)) return {};
  auto doc = kube::read_kubeconfig_file(file->path);
  // A file that cannot be read as a kubeconfig passes; the step that uses the record reports it.
  if (!doc) return {};
  return check_fetched_kubeconfig(*doc, file->path.native());
}

}  // namespace tessaly

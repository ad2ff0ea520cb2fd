#pragma once
// Turning a cluster's admin kubeconfig into the cluster record: merging it into the operator's
// kubeconfig (or reusing a context there with the same credentials), the document operations
// this needs, the rewrite of the loopback server addresses, and the error of the whole fetch.
//
// Errors never quote kubeconfig text: it holds tokens and keys.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "commons/config/kubernetes_cluster.h"
#include "commons/executors/cluster/cluster.h"
#include "commons/ssh/ssh_manager.h"
#include "platform/kube/kubeconfig.h"
#include "support/error.h"
#include "support/result.h"

namespace tessaly {

inline constexpr std::string_view k_fetch_log_target =
    "installer_commons::executors::tasks::kubeconfig::executors::fetch_kubeconfig";

// The error of the fetch and merge. `cause` is the payload (none for MissingCurrentContext);
// for Cluster it is the cluster error itself, shown and chained unchanged.
struct FetchKubeconfigError {
  enum class Kind : std::uint8_t { IoError, Yaml, Kubeconfig, MissingCurrentContext, Cluster };
  Kind kind{};
  std::optional<Error> cause{};

  // "I/O error", "Kubeconfig YAML parse/serialize error", "Kubeconfig error",
  // "No current context found in fetched kubeconfig", or the cluster error's message.
  std::string display() const;
  // The variant's name with its payload in parentheses ("Yaml(...)", "MissingCurrentContext").
  std::string debug_string() const;
};

template <typename T>
using FetchResult = tl::expected<T, FetchKubeconfigError>;

// The general error carrying `error`: its display text with the cause chain under it.
Error fetch_error_into_general_error(FetchKubeconfigError error);

// Where the operator's kubeconfig is looked for: the KUBECONFIG_PATH variable and the home
// directory (HOME when set and not empty, else the password database).
struct KubeconfigLocations {
  std::optional<std::string> kubeconfig_path_env{};
  std::optional<std::filesystem::path> home{};

  static KubeconfigLocations from_environment();
};

// KUBECONFIG_PATH when something is there (stat, following links), else home + ".kube/config"
// when it exists, else none.
std::optional<std::filesystem::path> find_existing_kubeconfig(const KubeconfigLocations& where);

// `base` when no context, cluster or user of `doc` has that name, else the first free one of
// "base-1", "base-2", ...
std::string unique_context_name(std::string_view base, const kube::Kubeconfig* doc);

// SHA-256 (64 hex digits) of what the context connects with: its cluster's details and its
// user's details, each value marked present or absent and length-prefixed. Names, the
// namespace, extensions, `disable-compression` and keys outside the model are not covered.
// None when the context or its cluster is missing or has no details.
std::optional<std::string> credentials_fingerprint(const kube::Kubeconfig& doc,
                                                   std::string_view context);

// The first context of `existing` (file order) whose credentials equal those of `fetched`'s
// context `fetched_context`.
std::optional<std::string> find_identical_credentials_context(const kube::Kubeconfig& existing,
                                                              const kube::Kubeconfig& fetched,
                                                              std::string_view fetched_context);

// Renames, by exact text, `current-context`, every cluster, context and user name, and the
// `cluster` and `user` of every context from `from` to `to`. Nothing else changes.
void rename_kubeconfig_entries(kube::Kubeconfig& doc, std::string_view from, std::string_view to);

// The record for context `context` of `doc`, read from `path`: the context's cluster's server
// and a KubeconfigFile method naming `path` and `context`. A missing context, cluster or server
// fails with InvalidKubeconfig naming it.
cluster::ClusterResult<config::KubernetesCluster> cluster_from_kubeconfig_context(
    const kube::Kubeconfig& doc, std::string_view context, const std::filesystem::path& path);

// Adds `fetched` (its current context `current`) to the operator's kubeconfig `found` (or, when
// none was found, to home + ".kube/config", created with its directory 0700), under the name
// unique_context_name(`name`, operator's document), and returns the record of that context. A
// context of the operator's file with identical credentials is reused instead and nothing is
// written. The file is replaced atomically: a new one is 0600, an existing one keeps its mode
// and owner, a symbolic link keeps pointing at the rewritten file. When the merged document
// would make the new context use another cluster or user than the fetched one (an operator's
// entry of the same name wins the merge), nothing is written.
FetchResult<config::KubernetesCluster> merge_fetched_kubeconfig(
    kube::Kubeconfig fetched, std::string_view current, std::string_view name,
    const std::optional<std::filesystem::path>& found, const KubeconfigLocations& where);

// Replaces every cluster server containing "127.0.0.1:6443" or "localhost:6443" by
// "https://{host}:6443" (an IPv6 host bracketed, its zone's "%" as "%25"). A host that is
// neither an IP address nor a host name fails with InvalidServerUrl("https://{host}:6443")
// before anything changes.
cluster::ClusterResult<void> rewrite_loopback_servers(kube::Kubeconfig& doc, std::string_view host);

// Refuses what a kubeconfig fetched from a node must not hold, so that nothing of it is used or
// merged: it came from a machine the operator does not control. Users may hold embedded
// credentials only (`client-certificate-data`, `client-key-data`, `token`, `username`,
// `password`), clusters only `server`, `certificate-authority-data`, `tls-server-name`,
// `insecure-skip-tls-verify` and `disable-compression`. Anything else is refused: file
// references (`tokenFile`, `client-certificate`, `client-key`, `certificate-authority`) would
// send the operator's files to the server, `exec` and `auth-provider` would run the node's
// command on the operator's machine (and in every later kubectl once merged), `proxy-url` would
// redirect the traffic; impersonation, extensions and keys outside the model are not RKE2's
// either. The first refused key (users first, each in file order) gives InvalidKubeconfig
// "user '{name}' has `{key}`, which ..." (or "cluster '{name}'"); `source`, when given, names
// the file after the entry ("user 'x' of '{source}' has ...").
cluster::ClusterResult<void> check_fetched_kubeconfig(const kube::Kubeconfig& doc,
                                                      std::string_view source = {});

// The command that prints the cluster's admin kubeconfig on a control-plane node.
inline constexpr std::string_view k_fetch_kubeconfig_command =
    "sudo cat /etc/rancher/rke2/rke2.yaml";

// The node the kubeconfig is fetched from (the first control-plane node).
struct FetchNode {
  std::string hostname{};
  std::uint16_t ssh_port = 22;
  std::string ssh_user{};  // shown only: the login is the SSH manager's
};

struct FetchOptions {
  bool merge = true;                            // into the operator's kubeconfig
  std::optional<std::string> vm_name_prefix{};  // the context name, else the fetched one
  std::filesystem::path state_dir{};            // without merging: state_dir/kubeconfig.yaml
  KubeconfigLocations where{};
};

// Runs one command on a node: SshManager::run_command with the step's stop token.
using RunRemoteCommand = std::function<ssh::SshOutcome<ssh::CommandOutput>(
    std::string_view host, std::uint16_t port, std::string_view command)>;

// The kubeconfig written to the state directory when not merging: removed when dropped unless
// keep() was called, so that a record the access check refused leaves no file behind.
class SavedKubeconfig {
 public:
  SavedKubeconfig() = default;
  explicit SavedKubeconfig(std::filesystem::path path) : m_path(std::move(path)) {}
  SavedKubeconfig(SavedKubeconfig&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
  SavedKubeconfig& operator=(SavedKubeconfig&& other) noexcept;
  SavedKubeconfig(const SavedKubeconfig&) = delete;
  SavedKubeconfig& operator=(const SavedKubeconfig&) = delete;
  ~SavedKubeconfig();

  // Leaves the file in place for good.
  void keep() { m_path.clear(); }

 private:
  std::filesystem::path m_path;
};

struct FetchedCluster {
  config::KubernetesCluster record;
  SavedKubeconfig saved;  // empty when merging
};

// Where the kubeconfig fetched without merging is kept: state_dir/kubeconfig.yaml.
std::filesystem::path saved_kubeconfig_path(const std::filesystem::path& state_dir);

// A record restored from the saved state that names the kubeconfig an earlier run fetched into
// `state_dir` (saved_kubeconfig_path, the same file) is checked like a fresh fetch
// (check_fetched_kubeconfig, naming the file) before a step reads it: an earlier version of the
// installer saved it unchecked. Any other record, and a file that is missing or cannot be read
// as a kubeconfig, pass: the step that uses the record reports those.
cluster::ClusterResult<void> check_saved_kubeconfig(
    const std::optional<config::KubernetesCluster>& record, const std::filesystem::path& state_dir);

// Fetches the admin kubeconfig from `node` with k_fetch_kubeconfig_command (one attempt),
// refuses it when check_fetched_kubeconfig does (Cluster with InvalidKubeconfig), rewrites its
// loopback servers to the node's address, names its current context
// `vm_name_prefix` (or keeps the fetched name), and either merges it into the operator's
// kubeconfig (merge_fetched_kubeconfig) or writes it to state_dir/kubeconfig.yaml (0600).
// A failed command gives IoError "Failed to fetch kubeconfig from remote node. Exit code:
// {Some(n)|None}\nstderr: {stderr}"; output that is not UTF-8 IoError; not one kubeconfig
// document Yaml; no current-context MissingCurrentContext. Nothing is written on a failure.
FetchResult<FetchedCluster> fetch_kubeconfig_from_node(const FetchNode& node,
                                                       const FetchOptions& options,
                                                       const RunRemoteCommand& run);

}  // namespace tessaly

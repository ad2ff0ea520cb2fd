#pragma once
// HelmClient: the one gateway to the helm executable. Every helm process of chart deployment is
// started here: with "--kube-context" and the context before the subcommand, KUBECONFIG set in
// the inherited environment, stdin empty (the registry password excepted), both outputs
// captured, and a time limit after which helm gets SIGTERM (so an install marks its release
// failed instead of leaving it pending), a grace period, then SIGKILL to its process group. A
// stop request ends a run the same way. The only log line of a run is
// "Executing: {} with args" with the executable's path: arguments and output are never logged.
//
// The client holds no mutable state; several operations may run on it at once from different
// threads.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/kubernetes_cluster.h"
#include "commons/executors/cluster/cluster.h"
#include "commons/executors/tasks/product/helm/helm_error.h"
#include "commons/executors/tasks/product/helm/helm_release.h"
#include "support/files.h"
#include "support/result.h"
#include "support/secret.h"

namespace tessaly::helm {

struct ToolEnded;

inline constexpr std::string_view k_helm_log_target =
    "installer_commons::executors::tasks::product::models::helm_client";

// How the values files handed to helm are named in the temporary directory: "tessaly-values-"
// and 6 random characters. They may hold secrets of the charts; a later run removes those a
// killed one left (remove_abandoned_temporaries).
inline constexpr TempNaming k_values_file_naming{"tessaly-values-", "", TempEntry::File};

// Every limit of chart deployment in one place; tests shrink them.
struct ChartDeploySettings {
  // The registry login.
  std::chrono::milliseconds login_limit = std::chrono::seconds(60);
  // Any other helm run: a backstop that a healthy run never reaches.
  std::chrono::milliseconds run_limit = std::chrono::minutes(30);
  // An install or upgrade: run_limit plus the release's own timeout, or this when that timeout
  // is not a duration helm reads.
  std::chrono::milliseconds unparsed_release_limit = std::chrono::hours(2);
  // Between SIGTERM and SIGKILL, on a time limit and on a stop request alike.
  std::chrono::milliseconds grace_period = std::chrono::seconds(10);
  // Chart checks in flight at once.
  std::size_t max_chart_checks = 8;
  // An operator's rollout wait (`kubectl rollout status -w`); running out is only a warning.
  std::chrono::milliseconds rollout_limit = std::chrono::minutes(15);
};

// One entry of helm's repository list.
struct HelmRepo {
  std::string name;
  std::string url;
  friend bool operator==(const HelmRepo&, const HelmRepo&) = default;
};

// Reads `helm repo list --output json`: one array of objects with text members `name` and
// `url` (others ignored), white space after it. Anything else is Parse: the JSON reader's
// "{} at line {} column {}", or "missing field `url`", "invalid type: {}, expected {}".
HelmResult<std::vector<HelmRepo>> read_repository_list(std::string_view text);

// A text from outside that helm gets as a value, after its option or after "--": refused when
// it starts with "-", which helm would read as an option. Other "Refusing to pass the {what}
// {value} to helm: it starts with \"-\"", the value debug-quoted.
HelmResult<void> check_helm_value(std::string_view what, std::string_view value);

// The name a classic repository gets from its URL: the serialised host with ":" and "." turned
// into "-", in lower case ("https://Charts.Example.TEST:8443/x" gives "charts-example-test",
// "https://[::1]/" gives "[--1]"). A URL without a host or with an empty one fails with
// "Invalid repository URL: missing host in {url}".
Result<std::string> repository_name_from_url(const url::Url& url);

class HelmClient {
 public:
  // From the cluster's tool kubeconfig (its failure becomes Other with the ClusterError's display
  // text, nothing logged), then the first executable "helm" on PATH (none: NotFound "Helm binary
  // not found in PATH", and the tool kubeconfig, with its temporary file, is dropped). Logs at
  // debug "Using kubeconfig: {} with context: {}". The client holds the tool kubeconfig for its
  // whole life, so a temporary kubeconfig exists as long as helm may read it.
  static HelmResult<HelmClient> create(const config::KubernetesCluster& cluster,
                                       ChartDeploySettings settings = {});

  const std::filesystem::path& helm_path() const { return m_helm_path; }
  const std::string& kube_context() const { return m_kubeconfig.context; }
  const std::string& kubeconfig_path() const { return m_kubeconfig.path; }
  const ChartDeploySettings& settings() const { return m_settings; }

  // Runs helm once with `args` after the context option, within `limit` (the settings' run
  // limit when none). Exit 0: stdout as text (invalid UTF-8 replaced), untrimmed. A non-zero
  // exit or a signal: CommandFailed with stderr as text, verbatim. Not started:
  // CommandFailed "Failed to execute helm command: {os error}". The limit passed:
  // CommandFailed "helm did not finish within {} seconds"; stopped: "helm was stopped".
  HelmResult<std::string> run(const std::vector<std::string>& args, std::stop_token stop = {},
                              std::optional<std::chrono::milliseconds> limit = {}) const;

  // `registry login --username=USER --password-stdin -- HOST`, the password written to helm's
  // stdin exactly (helm strips one trailing line break, so a password that ends in one cannot be
  // passed). A host that check_helm_value refuses fails as a login would, before helm runs.
  // Logs "Logging into OCI registry: {}" and, on success, "✓ Successfully logged into OCI
  // registry: {}". Past the login limit: CommandFailed "Failed to login to OCI registry '{}'
  // after {} seconds"; any other failure: "Failed to login to OCI registry '{}': {}".
  HelmResult<void> registry_login(std::string_view host, std::string_view user,
                                  const SecretString& password, std::stop_token stop = {}) const;

  // `repo list --output json`, read by read_repository_list. A failed run: CommandFailed
  // "Failed to list Helm repositories: {}".
  HelmResult<std::vector<HelmRepo>> list_repositories(std::stop_token stop = {}) const;

  // `repo add -- NAME URL`, then `repo update` (not after a failed add). Failures:
  // "Failed to add Helm repository '{}' from '{}': {}", "Failed to update Helm repositories: {}".
  HelmResult<void> add_repository(std::string_view name, std::string_view url,
                                  std::stop_token stop = {}) const;

  // `show chart [--version V] -- REPO/CHART`; its output is dropped. Failure: CommandFailed
  // "Failed to check if chart '{}/{}' exists in repository '{}': {}".
  HelmResult<void> chart_exists(std::string_view repository, std::string_view chart,
                                const std::optional<std::string>& version,
                                std::stop_token stop = {}) const;

  // Release deployment (release.cpp).

  // Removes a stale "Chart.lock" from the chart directory (a failed look counts as none; a
  // failed removal is CommandFailed "Failed to remove Chart.lock at '{}': {}"), then
  // `dependency build -- PATH` ("Failed to build dependencies for chart at '{}': {}").
  HelmResult<void> build_local_dependencies(const std::filesystem::path& chart_dir,
                                            std::stop_token stop = {}) const;

  // `get values --namespace NS --output json -- REL`, read as any JSON value.
  HelmResult<nlohmann::json> get_release_values(std::string_view release,
                                                std::string_view namespace_name,
                                                std::stop_token stop = {}) const;
  // `get metadata --namespace NS --output json -- REL`, read by read_release_metadata.
  HelmResult<ReleaseMetadata> get_release_metadata(std::string_view release,
                                                   std::string_view namespace_name,
                                                   std::stop_token stop = {}) const;

  // Installs, upgrades or leaves the release alone; true when it existed before. The values go
  // to a new temporary file (k_values_file_naming in the temporary directory, mode 0600, as
  // compact JSON, "null" for none), which is gone when the call returns, however it ends. The two
  // release queries run together; either failing means an install, silently. The release is
  // left alone when its status is exactly "deployed", its chart version is the requested one
  // ("" for none) and its values equal the requested values by json_strict_equal; otherwise it
  // is upgraded (helm_install_arguments with "upgrade"). Local charts get build_local_dependencies
  // first. Failures: Other (no temporary file), Parse (values not writable as JSON), CommandFailed
  // "Failed to install Helm chart '{}': {}" / "Failed to upgrade Helm chart '{}': {}". An install
  // or upgrade may take the run limit plus the release timeout.
  HelmResult<bool> deploy_chart(HelmReleaseSpec spec, std::stop_token stop = {}) const;

 private:
  HelmClient(std::filesystem::path helm_path, cluster::ToolKubeconfig kubeconfig,
             ChartDeploySettings settings)
      : m_helm_path(std::move(helm_path)),
        m_kubeconfig(std::move(kubeconfig)),
        m_settings(settings) {}

  // Runs helm and reports how it ended; only a failure to start (or to wait) is an error.
  HelmResult<ToolEnded> execute(const std::vector<std::string>& args, std::stop_token stop,
                                std::chrono::milliseconds limit,
                                const SecretString* input = nullptr) const;

  std::filesystem::path m_helm_path;
  cluster::ToolKubeconfig m_kubeconfig;
  ChartDeploySettings m_settings;
};

}  // namespace tessaly::helm

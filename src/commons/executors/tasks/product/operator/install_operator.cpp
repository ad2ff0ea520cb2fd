/*
 * Installs one operator into a cluster. install_operator checks the cluster and the operator's
 * values first. It then either applies a kubectl manifest or deploys the operator's Helm chart,
 * and on both paths waits for the Deployment's rollout. Each kubectl command gets its own
 * kubeconfig and PATH lookup through prepare_kubectl. run_kubectl turns start, wait and stop
 * failures into Errors and leaves timeouts and exit status to its caller.
 */
#include "commons/executors/tasks/product/operator/install_operator.h"

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commons/executors/cluster/cluster.h"
#include "commons/executors/tasks/product/catalogue/tool_values.h"
#include "commons/executors/tasks/product/helm/helm_release.h"
#include "commons/executors/tasks/product/helm/tool_run.h"
#include "platform/process/path_lookup.h"
#include "support/log.h"
#include "support/text.h"

namespace tessaly::product {
namespace {

constexpr std::string_view k_operator_target =
    "installer_commons::executors::tasks::product::models::operator";

// A fresh tool kubeconfig and kubectl executable, for one kubectl command; the kubeconfig's
// temporary file, if any, lives as long as this value.
struct KubectlRun {
  cluster::ToolKubeconfig kubeconfig;
  std::filesystem::path program;
};

Result<KubectlRun> prepare_kubectl(const config::KubernetesCluster& cluster) {
  // The kubeconfig is made before the lookup. When kubectl is not found, the kubeconfig is
  // released as the error returns.
  TRY_ASSIGN(cluster::ToolKubeconfig kubeconfig, cluster::tool_kubeconfig(cluster));
  auto program = process::find_executable("kubectl");
  if (!program) {
    return Error("no executable file named 'kubectl' in any directory of PATH")
        .context("kubectl binary not found in PATH");
  }
  return KubectlRun{std::move(kubeconfig), std::move(*program)};
}

// Runs one kubectl command to its end. `what` names it in errors ("apply"). A failure to start
// or to wait is "Failed to execute kubectl {what}"; a stop ends the child and the operation.
Result<helm::ToolEnded> run_kubectl(const KubectlRun& kubectl, std::string_view what,
                                    const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit,
                                    const helm::ChartDeploySettings& settings,
                                    const std::stop_token& stop) {
  // A stop that has already fired means no child is spawned at all.
  if (stop.stop_requested()) {
    return Error::format("Interrupted before kubectl {} was started", what);
  }
  // The ClusterTool only refers to the program and kubeconfig, which the caller's KubectlRun keeps
  // alive for the whole run.
  const helm::ClusterTool tool{kubectl.program, "--context", kubectl.kubeconfig, k_operator_target,
                               settings.grace_period};
  auto ended = helm::run_cluster_tool(tool, args, limit, stop);
  if (!ended) {
    return std::move(ended).error().context(fmt::format("Failed to execute kubectl {}", what));
  }
  // A stopped run is an error whatever its exit status. A timeout or a non-zero exit is returned
  // for the caller to judge.
  if (ended->stopped) return Error::format("Interrupted while kubectl {} was running", what);
  return ended;
}

Result<void> apply_manifest(const catalogue::Kubectl& manifest,
                            const config::KubernetesCluster& cluster,
                            const helm::ChartDeploySettings& settings,
                            const std::stop_token& stop) {
  TRY_ASSIGN(const KubectlRun kubectl, prepare_kubectl(cluster));
  log::info(k_operator_target, "Applying operator manifest via kubectl: {}",
            utf8_lossy(manifest.kubectl_yaml_path));
  TRY_ASSIGN(
      const helm::ToolEnded ended,
      run_kubectl(kubectl, "apply", {"apply", "--server-side", "-f", manifest.kubectl_yaml_path},
                  settings.run_limit, settings, stop));
  // The timeout is checked before the exit status, so its message names the limit rather than
  // whatever stderr held.
  if (ended.timed_out) {
    return Error::format("kubectl apply failed: {}",
                         helm::unfinished_text("kubectl", settings.run_limit));
  }
  if (!ended.success) return Error::format("kubectl apply failed: {}", ended.stderr_text);
  log::info(k_operator_target, "Successfully applied operator manifest via kubectl");
  return ok();
}

// The name helm knows the repository at `url` by: the last listed entry with exactly that URL
// text, or else a new entry, added under the name derived from the URL.
Result<std::string> repository_name(const helm::HelmClient& client,
                                    const std::vector<helm::HelmRepo>& listed, const url::Url& url,
                                    const std::stop_token& stop) {
  std::optional<std::string> name;
  // Every matching entry overwrites the name, so the last one wins. The match is on exact text
  // against href(), so a URL written with any different character adds a new repository.
  for (const auto& repository : listed) {
    if (repository.url == url.href()) name = repository.name;
  }
  if (name) return *name;
  TRY_ASSIGN(std::string derived, helm::repository_name_from_url(url));
  log::info(k_operator_target, "Adding Helm repository '{}' from '{}'", derived, url.href());
  // The repository is added under the derived name before that name is returned for the release.
  TRY(client.add_repository(derived, url.href(), stop));
  return derived;
}

// Installs or upgrades the operator's chart like any chart: no chart check, no counters.
Result<void> deploy_operator_chart(const catalogue::Operator& op, const catalogue::Helm& chart,
                                   const config::KubernetesCluster& cluster,
                                   const helm::ChartDeploySettings& settings,
                                   const std::stop_token& stop) {
  TRY_ASSIGN(const helm::HelmClient client, helm::HelmClient::create(cluster, settings));
  // Repositories are listed even for charts that are not in a repository.
  TRY_ASSIGN(const std::vector<helm::HelmRepo> listed, client.list_repositories(stop));
  // The operator is turned into a catalogue chart so that the spec gets the same defaults as any
  // chart: timeout "300s", create_namespace and wait.
  catalogue::Chart as_chart;
  as_chart.name = op.name;
  as_chart.version = op.version;
  as_chart.location = chart.location;
  as_chart.values = op.values;
  as_chart.namespace_name = op.namespace_name;
  helm::HelmReleaseSpec spec = helm::helm_release_spec_from_chart(as_chart);
  // Only repository locations set repository_name here. Other locations leave it unset.
  if (const auto* repository = std::get_if<catalogue::Repository>(&chart.location)) {
    TRY_ASSIGN(spec.repository_name, repository_name(client, listed, repository->url, stop));
  }
  // deploy_chart's bool is dropped, so install, upgrade and skip all succeed alike.
  TRY(client.deploy_chart(std::move(spec), stop));
  return ok();
}

// `rollout status -w` for the operator's Deployment: its failure or running out of time is a
// warning only.
Result<void> wait_for_rollout(const catalogue::Operator& op,
                              const config::KubernetesCluster& cluster,
                              const helm::ChartDeploySettings& settings,
                              const std::stop_token& stop) {
  TRY_ASSIGN(const KubectlRun kubectl, prepare_kubectl(cluster));
  log::info(k_operator_target, "Waiting for deployment '{}' to be ready in namespace '{}'...",
            op.name, op.namespace_name);
  // The namespace is joined with '=' into one argument. The "--" keeps "deployment/NAME" from
  // being read as an option.
  const std::vector<std::string> args = {
      "rollout", "status",
      "-w",      fmt::format("--namespace={}", op.namespace_name),
      "--",      fmt::format("deployment/{}", op.name)};
  TRY_ASSIGN(const helm::ToolEnded ended,
             run_kubectl(kubectl, "rollout status", args, settings.rollout_limit, settings, stop));
  if (ended.success) {
    log::info(k_operator_target, "Deployment '{}' is ready in namespace '{}'", op.name,
              op.namespace_name);
  } else {
    log::warn(k_operator_target, "Deployment '{}' rollout status check failed: {}", op.name,
              ended.timed_out ? helm::unfinished_text("kubectl", settings.rollout_limit)
                              : ended.stderr_text);
  }
  // A failed or timed-out rollout still returns ok. Only a failure to prepare, start or wait for
  // kubectl, or a stop, makes this an error.
  return ok();
}

}  // namespace

Result<void> install_operator(const catalogue::Operator& op, const InstallContext& ctx,
                              std::stop_token stop, const helm::ChartDeploySettings& settings) {
  if (!ctx.state.kubernetes_cluster) return Error("Kubernetes cluster not found in context");
  const config::KubernetesCluster& cluster = *ctx.state.kubernetes_cluster;
  // Its name, namespace, version and paths reach helm's and kubectl's command lines.
  const auto problems = catalogue::operator_value_problems(op, catalogue::TemplateTexts::Check);
  // Only the first problem is reported, and nothing has run yet.
  if (!problems.empty()) return catalogue::tool_value_error(problems.front());
  if (const auto* manifest = std::get_if<catalogue::Kubectl>(&op.method)) {
    TRY(apply_manifest(*manifest, cluster, settings, stop));
  } else {
    TRY(deploy_operator_chart(op, std::get<catalogue::Helm>(op.method), cluster, settings, stop));
  }
  // The rollout wait follows on both the manifest and the chart path.
  return wait_for_rollout(op, cluster, settings, stop);
}

}  // namespace tessaly::product

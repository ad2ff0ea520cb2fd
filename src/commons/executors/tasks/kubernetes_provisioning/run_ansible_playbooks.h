#pragma once
// AnsiblePlaybookExecutor: the step "Provision Kubernetes cluster (RKE2)", third child of the
// `k8s` stage. It writes an inventory of the context's cluster nodes and the playbook into a
// fresh run directory under `<state_dir>/ansible_work`, serves the operator's key to Ansible
// through the in-process SSH agent, and runs ansible-playbook once under a time limit, its
// output going to a log file that is kept beside the run directory.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/harbor_credentials.h"
#include "commons/executors/executor.h"

namespace tessaly {

struct AnsiblePlaybookSettings {
  // Counted from the start of ansible-playbook.
  std::chrono::milliseconds time_limit = std::chrono::minutes(30);
};

class AnsiblePlaybookExecutor final : public Executor {
 public:
  // `playbook` is written out byte for byte into a file named `playbook_name`.
  AnsiblePlaybookExecutor(std::string playbook_name, std::string playbook,
                          AnsiblePlaybookSettings settings = {});

  // "Provision Kubernetes cluster (RKE2)".
  std::string_view name() const override;
  // "provision_kubernetes_cluster_rke2".
  std::string id() const override;
  // In order: the start line; the run directories of this playbook that killed runs left in the
  // work directory removed (each logged; a failure logged at warn; their logs kept); the cluster
  // credentials ("Missing cluster credentials in context"); the registry credentials ("Missing
  // Harbor configuration", or harbor_host_error); the checks of the nodes, the registry host and
  // user, the known-hosts path and the join token (nothing is created when one fails); "Using
  // Harbor registry: …"; the work directory (0700, kept); the run directory (removed on every way
  // out); the agent and its socket path; hosts.ini and the playbook (0600: they hold the token);
  // the log file; ansible-playbook. When it exits the agent is stopped before the status is judged;
  // on a time-out, a cancellation or an earlier failure the agent stays until the context is
  // released. A timed-out or cancelled ansible-playbook is stopped by the process helper (its
  // process group gets SIGTERM, then SIGKILL).
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // ansible, at least 2.16.0.
  std::vector<ToolDependency> dependencies() const override;
  // 1800 seconds, whatever the context.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // [InvalidHarborHost] when the registry host resolves to something other than host[:port]
  // (a missing registry is found by the bundle step's check, or at the run); then
  // [SshPrivateKeyUnusableByAgent] when the SSH agent would refuse the identity's existing key file
  // (a PuTTY or PEM file, an encrypted key without its passphrase), with a warn line naming the
  // file and, for a PuTTY file, the puttygen conversion; then one [InvalidConfiguration] for each
  // of these that fails, in this order: with no machines provisioned, the configured
  // k8s_installation nodes (check_cluster_nodes); in a cloud, a master_count of at least 1 and
  // settings.ssh.user (check_cloud_node_user); with registry credentials, the user name
  // (check_registry_username, naming its source); the join token (check_rke2_token). Each of
  // these logs its check's message at warn. Absent when none applies.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // registry_fingerprint of the registry credentials as they resolve now.
  std::string config_fingerprint(const InstallContext& ctx) const override;

 private:
  std::string m_playbook_name;
  std::string m_playbook;
  AnsiblePlaybookSettings m_settings;
};

// sha256_hex of a presence word (1 with credentials, 0 without), then the host and the user name
// as texts (each followed by 0xFF); the password never enters it.
std::string registry_fingerprint(const std::optional<config::HarborCredentials>& harbor);

// The step with the embedded cluster playbook, as the pipeline runs it.
ExecutorPtr make_cluster_playbook_executor();

}  // namespace tessaly

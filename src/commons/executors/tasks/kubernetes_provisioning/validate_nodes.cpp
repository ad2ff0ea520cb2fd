#include "commons/executors/tasks/kubernetes_provisioning/validate_nodes.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "commons/config/debug_form.h"
#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/executors/step_id.h"
#include "commons/ssh/ssh_manager.h"
#include "support/keyed_limit.h"
#include "support/log.h"
#include "support/runtime.h"
#include "support/text.h"

namespace tessaly {
namespace {

constexpr std::string_view k_validate_nodes_target =
    "installer_commons::executors::tasks::kubernetes_provisioning::validate_nodes";
constexpr std::string_view k_validate_nodes_name = "Validate node connectivity";
constexpr std::uint64_t k_validate_nodes_seconds = 60;
constexpr std::string_view k_node_probe_command = "echo SSH connection successful";
constexpr std::string_view k_node_probe_answer = "SSH connection successful";
// Slack past the last round's node limits before the fan-out asks the checks to stop: each
// check honours its own limit, so this only bounds a check that would not.
constexpr std::chrono::seconds k_fan_out_slack{5};

enum class NodeVerdict { Passed, Failed, Stopped };

struct NodeOutcome {
  NodeVerdict verdict = NodeVerdict::Passed;
  std::string failure;  // the reason of a failed node
};

NodeOutcome node_failure(std::string text) { return {NodeVerdict::Failed, std::move(text)}; }

// A check cut short: stopped when the step's caller asked for it, else the node's time-out.
NodeOutcome cut_short(const NodeCredentials& node, const std::stop_token& caller_stop) {
  if (caller_stop.stop_requested()) return {NodeVerdict::Stopped, {}};
  return node_failure(
      fmt::format("SSH connection to {} timed out after 10 seconds", node.hostname));
}

std::string exit_status_text(std::optional<std::int32_t> code) {
  return config::debug_optional(code ? std::optional<std::string>(std::to_string(*code))
                                     : std::nullopt);
}

// One SSH attempt on one node, judged in order: limit, SSH failure, exit status, output.
// `stop` also ends the check when the fan-out's own limit passes; `caller_stop` tells the two
// apart.
NodeOutcome check_node(ssh::SshManager& ssh, const NodeCredentials& node,
                       std::chrono::milliseconds limit, const std::stop_token& stop,
                       const std::stop_token& caller_stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto output = ssh.run_command(node.hostname, node.ssh_port, k_node_probe_command,
                                ssh::CallLimits{stop, deadline});
  if (!output) {
    if (std::holds_alternative<ssh::Interrupted>(output.error())) {
      return cut_short(node, caller_stop);
    }
    return node_failure(fmt::format("SSH connection to {}@{} failed: {}", node.ssh_user,
                                    node.hostname,
                                    std::get<ssh::SshError>(output.error()).display()));
  }
  if (output->exit_status != 0) {
    return node_failure(fmt::format("SSH command on {} failed (exit {}): {}", node.hostname,
                                    exit_status_text(output->exit_status),
                                    utf8_lossy(output->stderr_bytes)));
  }
  const std::string stdout_text = utf8_lossy(output->stdout_bytes);
  const std::string_view answer = trim_unicode_whitespace(stdout_text);
  if (answer != k_node_probe_answer) {
    return node_failure(
        fmt::format("SSH command on {} returned unexpected output: {}", node.hostname, answer));
  }
  return {};
}

// The checks' outcomes as they arrive, logged in node order: a node's "Validating…" line when
// every node before it is reported, its result line when its outcome is in. After a stopped
// node nothing more is logged.
class OrderedReport {
 public:
  explicit OrderedReport(const std::vector<const NodeCredentials*>& nodes)
      : m_nodes(nodes), m_outcomes(nodes.size()) {
    if (!m_nodes.empty()) announce(0);
  }

  void record(std::size_t index, NodeOutcome outcome) {
    std::lock_guard lock(m_mutex);
    m_outcomes[index] = std::move(outcome);
    while (m_next < m_nodes.size() && m_outcomes[m_next]) {
      report(*m_nodes[m_next], *m_outcomes[m_next]);
      if (++m_next < m_nodes.size()) announce(m_next);
    }
  }

  // Once every node is in: whether any failed or stopped.
  bool any(NodeVerdict verdict) const {
    return std::ranges::any_of(m_outcomes, [verdict](const auto& outcome) {
      return outcome && outcome->verdict == verdict;
    });
  }

 private:
  void announce(std::size_t index) {
    if (m_stopped) return;
    const NodeCredentials& node = *m_nodes[index];
    log::info(k_validate_nodes_target, "Validating SSH connection to {}@{}:{}...", node.ssh_user,
              node.hostname, node.ssh_port);
  }

  void report(const NodeCredentials& node, const NodeOutcome& outcome) {
    if (m_stopped) return;
    switch (outcome.verdict) {
      case NodeVerdict::Passed:
        log::info(k_validate_nodes_target, "Successfully connected to {}@{}", node.ssh_user,
                  node.hostname);
        break;
      case NodeVerdict::Failed:
        log::error(k_validate_nodes_target, "Node {} validation failed: {}", node.hostname,
                   outcome.failure);
        break;
      case NodeVerdict::Stopped:
        m_stopped = true;
        break;
    }
  }

  const std::vector<const NodeCredentials*>& m_nodes;
  std::mutex m_mutex;
  std::vector<std::optional<NodeOutcome>> m_outcomes;
  std::size_t m_next = 0;
  bool m_stopped = false;
};

}  // namespace

std::string_view ValidateNodesExecutor::name() const { return k_validate_nodes_name; }

std::string ValidateNodesExecutor::id() const { return to_snake_case(k_validate_nodes_name); }

Result<void> ValidateNodesExecutor::execute(InstallContext& ctx, std::stop_token stop) {
  log::info(k_validate_nodes_target, "Starting validation of all cluster nodes...");
  if (!ctx.state.credentials || !ctx.ssh) return Error("Missing cluster credentials in context");
  std::vector<const NodeCredentials*> nodes;
  for (const auto* list :
       {&ctx.state.credentials->control_plane_nodes, &ctx.state.credentials->worker_nodes}) {
    for (const NodeCredentials& node : *list) nodes.push_back(&node);
  }

  // At most `max_parallel` checks run at once, taken in node order, and at most `max_per_host`
  // of them on one host: a check waits for a place of its host before its own limit starts. A
  // slow node holds up only its own worker, and those waiting for its host.
  OrderedReport report(nodes);
  ssh::SshManager& ssh = *ctx.ssh;
  KeyedLimit hosts(m_settings.max_per_host);
  const std::size_t workers = std::min(std::max<std::size_t>(m_settings.max_parallel, 1),
                                       std::max<std::size_t>(nodes.size(), 1));
  // A worker waits only while `max_per_host` checks of its host run, so within every node limit
  // at least `at_once` checks end (or all that are left): all end within `rounds` limits.
  const std::size_t at_once = std::min(workers, std::max<std::size_t>(m_settings.max_per_host, 1));
  const std::size_t rounds = (nodes.size() + at_once - 1) / at_once;
  const auto fan_out_limit = m_settings.node_limit * static_cast<long>(rounds) + k_fan_out_slack;
  const auto fan_out_end = std::chrono::steady_clock::now() + fan_out_limit;
  run_bounded(
      Runtime::current(), nodes.size(), workers,
      [&](std::size_t i, const std::stop_token& job_stop) {
        const auto place = hosts.acquire(nodes[i]->hostname, job_stop, fan_out_end);
        report.record(i, place ? check_node(ssh, *nodes[i], m_settings.node_limit, job_stop, stop)
                               : cut_short(*nodes[i], stop));
      },
      fan_out_limit, stop);

  if (report.any(NodeVerdict::Stopped)) {
    return Error("Node connectivity validation was interrupted");
  }
  if (report.any(NodeVerdict::Failed)) return Error("One or more nodes failed SSH validation");
  log::info(k_validate_nodes_target,
            "All nodes validated successfully. SSH connectivity confirmed.");
  return ok();
}

std::uint64_t ValidateNodesExecutor::estimated_duration(const InstallContext& /*ctx*/) const {
  return k_validate_nodes_seconds;
}

std::optional<std::vector<config::ConfigError>> ValidateNodesExecutor::validate(
    const InstallContext& /*ctx*/) const {
  return std::nullopt;
}

std::string ValidateNodesExecutor::config_fingerprint(const InstallContext& ctx) const {
  return stage_fingerprint(ctx.config.infrastructure);
}

}  // namespace tessaly

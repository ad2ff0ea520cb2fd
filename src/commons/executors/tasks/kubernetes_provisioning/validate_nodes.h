#pragma once
// ValidateNodesExecutor: the step "Validate node connectivity", second child of the `k8s` stage.
// Before Ansible is pointed at the cluster it proves that every node of `state.credentials`
// accepts an SSH login and runs "echo SSH connection successful", with one quick attempt per
// node, and fails the stage when any node does not answer correctly. It changes nothing in the
// context.
//
// The nodes are checked side by side on the runtime (a bounded number at once, fewer on one host:
// see ssh::k_max_logins_per_host), each under its own limit counted from the start of its check;
// the log reports them in node order (control plane, then workers), each node's lines together.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/executors/executor.h"
#include "commons/ssh/login_limits.h"

namespace tessaly {

// The step's constants; the defaults are the production values, tests shorten them.
struct ValidateNodesSettings {
  // Each node's limit for key load, connect, login and command together. Its failure text
  // names the production limit ("timed out after 10 seconds") whatever is set here.
  std::chrono::milliseconds node_limit{10000};
  // How many nodes are checked at once.
  std::size_t max_parallel = 16;
  // How many of them at once on one host (the node's `hostname` as written), whatever its ports.
  std::size_t max_per_host = ssh::k_max_logins_per_host;
};

class ValidateNodesExecutor final : public Executor {
 public:
  explicit ValidateNodesExecutor(ValidateNodesSettings settings = {}) : m_settings(settings) {}

  // "Validate node connectivity".
  std::string_view name() const override;
  // "validate_node_connectivity".
  std::string id() const override;
  // Fails with "Missing cluster credentials in context", with "One or more nodes failed SSH
  // validation" after every node was tried (each failure logged at error with its reason), or,
  // on a stop request, with "Node connectivity validation was interrupted".
  Result<void> execute(InstallContext& ctx, std::stop_token stop) override;
  // 60 seconds, whatever the configuration.
  std::uint64_t estimated_duration(const InstallContext& ctx) const override;
  // Nothing, whatever the configuration.
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override;
  // The `k8s` stage's fingerprint (the infrastructure section).
  std::string config_fingerprint(const InstallContext& ctx) const override;

 private:
  ValidateNodesSettings m_settings;
};

}  // namespace tessaly

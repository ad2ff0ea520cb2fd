#pragma once
// Sequence: an executor that runs its children in order, and the two pipeline stages built on
// it, `vm` and `k8s`.

#include <optional>
#include <vector>

#include "commons/executors/executor.h"

namespace tessaly {

class Sequence {
 public:
  explicit Sequence(std::vector<ExecutorPtr> children) : m_children(std::move(children)) {}

  // Runs each enabled child in order ("Executor: {} omitted" / "Executor: {} started"); the
  // first child error ends the run and is returned unchanged.
  Result<void> run(InstallContext& ctx, std::stop_token stop) const;
  // Every child's tools, in child order, enabled or not, duplicates kept.
  std::vector<ToolDependency> dependencies() const;
  // The sum over the enabled children.
  std::uint64_t estimated_duration(const InstallContext& ctx) const;
  // The children's errors concatenated; nothing when there are none.
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext& ctx) const;

  const std::vector<ExecutorPtr>& children() const { return m_children; }

 private:
  std::vector<ExecutorPtr> m_children;
};

// The `vm` stage ("Provision Virtual Machines"): enabled for full_install until VMs are held and
// the stage is recorded completed. VMs restored from a run whose stage failed after provisioning
// leave it enabled: it runs again whole (Terraform's kept state gives back the same machines).
ExecutorPtr vm_stage(std::vector<ExecutorPtr> children);
// The `k8s` stage ("Kubernetes Cluster Provisioning"): enabled for any infrastructure until a
// cluster record is held and the stage is recorded completed.
ExecutorPtr k8s_stage(std::vector<ExecutorPtr> children);

}  // namespace tessaly

/*
 * Runs a list of child executors in order and wraps two such lists as the `vm` and `k8s` pipeline
 * stages. Stage forwards execution, dependencies, duration and validation to its Sequence, and
 * plans itself as a single entry under its own id. The two final stages add only a name, an id, an
 * enablement rule and a fingerprint. Enablement reads the configuration, the state's held results
 * and the recorded completed ids, so a stage is disabled by a finished run only after its results
 * are stored and its id recorded.
 */
#include "commons/executors/combinators/sequence.h"

#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "support/log.h"

namespace tessaly {
namespace {

constexpr std::string_view k_target = "installer_commons::executors::combinators::sequence";

class Stage : public Executor {
 public:
  explicit Stage(std::vector<ExecutorPtr> children) : m_sequence(std::move(children)) {}

  Result<void> execute(InstallContext& ctx, std::stop_token stop) override {
    // Each child gets a copy of the same stop token, so one interrupt reaches whichever child is
    // running.
    return m_sequence.run(ctx, std::move(stop));
  }
  std::vector<ToolDependency> dependencies() const override { return m_sequence.dependencies(); }
  std::uint64_t estimated_duration(const InstallContext& ctx) const override {
    return m_sequence.estimated_duration(ctx);
  }
  std::vector<PlannedStep> plan(const InstallContext& ctx) const override {
    // The single entry's seconds are the sum over the children enabled now: children estimated at
    // 120 and 30, with the second disabled, give one entry of 120.
    return {PlannedStep{id(), std::string(name()), estimated_duration(ctx)}};
  }
  std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const override {
    return m_sequence.validate(ctx);
  }

 protected:
  // A stage whose steps this build does not have does nothing, and must not be recorded as
  // completed, so it counts as disabled.
  bool has_children() const { return !m_sequence.children().empty(); }
  // A stage is done once its results are held and the run records it completed. Held results
  // alone do not make it done: a stage that failed after its first step recorded its results
  // must run again when the installation resumes.
  bool done(const InstallContext& ctx, bool results_held) const {
    return results_held && ctx.completed_steps_hashes.contains(id());
  }

 private:
  Sequence m_sequence;
};

class VmStage final : public Stage {
 public:
  using Stage::Stage;
  std::string_view name() const override { return "Provision Virtual Machines"; }
  std::string id() const override { return "vm"; }
  bool enabled(const InstallContext& ctx) const override {
    const auto& infrastructure = ctx.config.infrastructure;
    // full_install() is null for a k8s_installation, so the vm stage is off for that variant; the
    // optional is tested first because it may be empty.
    return has_children() && infrastructure && infrastructure->full_install() != nullptr &&
           !done(ctx, ctx.state.vms.has_value());
  }
  std::string config_fingerprint(const InstallContext& ctx) const override {
    // Unlike the k8s stage, the ssh settings enter here, so changing the ssh user, key paths or
    // passphrase changes this fingerprint.
    return stage_fingerprint(ctx.config.infrastructure, ctx.config.settings.ssh);
  }
};

class K8sStage final : public Stage {
 public:
  using Stage::Stage;
  std::string_view name() const override { return "Kubernetes Cluster Provisioning"; }
  std::string id() const override { return "k8s"; }
  bool enabled(const InstallContext& ctx) const override {
    // Any infrastructure variant enables it; without infrastructure the stage is off.
    return has_children() && ctx.config.infrastructure.has_value() &&
           !done(ctx, ctx.state.kubernetes_cluster.has_value());
  }
  std::string config_fingerprint(const InstallContext& ctx) const override {
    return stage_fingerprint(ctx.config.infrastructure);
  }
};

}  // namespace

Result<void> Sequence::run(InstallContext& ctx, std::stop_token stop) const {
  for (const auto& child : m_children) {
    const std::string_view name = child->name();
    // Enablement is asked just before each child runs, so a child judges by the results that
    // earlier children stored in ctx.
    if (!child->enabled(ctx)) {
      log::info(k_target, "Executor: {} omitted", name);
      continue;
    }
    log::info(k_target, "Executor: {} started", name);
    // On an error, the later children are neither run nor logged.
    TRY(child->execute(ctx, stop));
  }
  return ok();
}

std::vector<ToolDependency> Sequence::dependencies() const {
  std::vector<ToolDependency> all;
  for (const auto& child : m_children) {
    auto tools = child->dependencies();
    all.insert(all.end(), std::make_move_iterator(tools.begin()),
               std::make_move_iterator(tools.end()));
  }
  return all;
}

std::uint64_t Sequence::estimated_duration(const InstallContext& ctx) const {
  std::uint64_t total = 0;
  for (const auto& child : m_children) {
    // Disabled children add nothing, so a resumed stage is estimated only by the children that
    // still have work.
    if (child->enabled(ctx)) total += child->estimated_duration(ctx);
  }
  return total;
}

std::optional<std::vector<config::ConfigError>> Sequence::validate(
    const InstallContext& ctx) const {
  std::vector<config::ConfigError> all;
  for (const auto& child : m_children) {
    // Every child is validated, enabled or not; a child that returns an empty vector adds nothing
    // and cannot make the result non-empty.
    if (auto errors = child->validate(ctx)) {
      all.insert(all.end(), errors->begin(), errors->end());
    }
  }
  if (all.empty()) return std::nullopt;
  return all;
}

// The stage owns the children; an empty list gives a stage that is never enabled.
ExecutorPtr vm_stage(std::vector<ExecutorPtr> children) {
  return std::make_unique<VmStage>(std::move(children));
}

ExecutorPtr k8s_stage(std::vector<ExecutorPtr> children) {
  return std::make_unique<K8sStage>(std::move(children));
}

}  // namespace tessaly

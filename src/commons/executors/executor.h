#pragma once
// Executor: one step of the installation pipeline (or a stage of steps). The run selects,
// skips, validates, runs and records steps only through this interface. Executors keep no run
// data: what a step learns goes into the InstallContext.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commons/config/config_error.h"
#include "commons/executors/tool_dependency.h"
#include "support/result.h"

namespace tessaly {

class InstallContext;

// One line of a step's plan, for progress reporting.
struct PlannedStep {
  std::string id;
  std::string description;
  std::uint64_t estimated_seconds = 0;

  friend bool operator==(const PlannedStep&, const PlannedStep&) = default;
};

class Executor {
 public:
  virtual ~Executor() = default;

  // The display name: fixed text shown in logs and events; it selects the failure kind.
  virtual std::string_view name() const = 0;
  // The step id: for a top-level executor the install step it implements.
  virtual std::string id() const = 0;
  // Whether the step has work to do, judged from the configuration and earlier results.
  virtual bool enabled(const InstallContext& /*ctx*/) const { return true; }
  // Runs the step on the caller's thread. A stop request (interrupt) asks the step to wind down
  // and return an error.
  virtual Result<void> execute(InstallContext& ctx, std::stop_token stop) = 0;
  // External tools the step needs, verified before the pipeline runs.
  virtual std::vector<ToolDependency> dependencies() const { return {}; }
  virtual std::uint64_t estimated_duration(const InstallContext& ctx) const = 0;
  // A step's plan: by default the step itself as one entry; stages list their children.
  virtual std::vector<PlannedStep> plan(const InstallContext& ctx) const {
    return {PlannedStep{id(), std::string(name()), estimated_duration(ctx)}};
  }
  // True when the step sends its own progress events.
  virtual bool reports_own_progress() const { return false; }
  // Nothing when the configuration suits the step, else every problem found, in order.
  virtual std::optional<std::vector<config::ConfigError>> validate(
      const InstallContext& ctx) const = 0;
  // SHA-256 hex of the configuration the step depends on (never of run results).
  virtual std::string config_fingerprint(const InstallContext& ctx) const = 0;
};

using ExecutorPtr = std::unique_ptr<Executor>;

}  // namespace tessaly

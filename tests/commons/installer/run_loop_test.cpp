/*
 * Drives Installer::run over fake executors, a fake store, a progress recorder and a telemetry
 * recorder. Together they pin down which executors run, which are skipped because their recorded
 * fingerprint matches, and which are omitted because disabled. They also fix when the store is
 * saved, marked completed or marked failed, and which progress events and telemetry outcomes
 * appear. Store failures, changed configuration and stop requests are traced to the installer
 * errors and exit codes they produce. RunLoopTest::make wires every installer to the fixture's
 * shared journal, log capture and recorders, so case loops reset those between cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commons/installer/installer.h"
#include "support/log.h"
#include "testing/log_capture.h"

namespace tessaly {
namespace {

using config::InstallStep;

// Records every store call; any call can be made to fail.
class FakeStore : public Store {
 public:
  std::string debug_string() const override { return "FakeStore"; }
  Result<void> save(const InstallContext& ctx) override { return call("save", ctx); }
  Result<std::optional<Meta>> load() override { return std::optional<Meta>(); }
  Result<bool> has_state() override { return true; }
  Result<void> clear() override { return ok(); }
  Result<void> mark_completed(const InstallContext& ctx) override {
    return call("mark_completed", ctx);
  }
  Result<void> mark_failed(const InstallContext& ctx) override { return call("mark_failed", ctx); }
  Result<std::string> deployment_id() override { return std::string("id"); }

  // Names of save, mark_completed and mark_failed calls in order. load, has_state, clear and
  // deployment_id are not recorded.
  std::vector<std::string> calls;
  // Size of ctx.completed_steps_hashes at each recorded call, parallel to calls. An example is {1,
  // 2, 3, 0} when the map is emptied before mark_completed.
  std::vector<std::size_t> hash_counts;
  std::string fail_on;
  int fail_after = 0;  // fail the n-th matching call (0 = the first)
  std::function<void()> on_call;

 private:
  // on_call runs before the failure check, so a stop requested from it lands even though the call
  // succeeds. A failing call is still recorded in calls and hash_counts. fail_after is decremented
  // only on calls named fail_on. With fail_after = 1, the first save passes (1 becomes 0), the
  // second fails (0 becomes -1), and no later call fails.
  Result<void> call(const std::string& name, const InstallContext& ctx) {
    calls.push_back(name);
    if (on_call) on_call();
    hash_counts.push_back(ctx.completed_steps_hashes.size());
    if (name == fail_on && fail_after-- == 0) return Error("disk full").context("store " + name);
    return ok();
  }
};

// One fake executor's behaviour. The display name decides the error kind. The id decides selection
// and the fingerprint key. The optional failure becomes the outer context over 'cause', and
// on_execute runs inside execute with the live context.
struct FakeSpec {
  FakeSpec(std::string name_, std::string id_, bool enabled_ = true, bool own_progress_ = false,
           std::optional<std::string> failure_ = std::nullopt,
           std::function<void(InstallContext&)> on_execute_ = {})
      : name(std::move(name_)),
        id(std::move(id_)),
        enabled(enabled_),
        own_progress(own_progress_),
        failure(std::move(failure_)),
        on_execute(std::move(on_execute_)) {}
  std::string name;
  std::string id;
  bool enabled = true;
  bool own_progress = false;
  std::optional<std::string> failure;
  std::function<void(InstallContext&)> on_execute;
};

class FakeExecutor : public Executor {
 public:
  FakeExecutor(FakeSpec spec, std::vector<std::string>& journal)
      : m_spec(std::move(spec)), m_journal(journal) {}
  std::string_view name() const override { return m_spec.name; }
  std::string id() const override { return m_spec.id; }
  bool enabled(const InstallContext&) const override { return m_spec.enabled; }
  // Journals before the hook and before failing, so a failing executor still shows in the journal.
  // The hook may change the context or request a stop.
  Result<void> execute(InstallContext& ctx, std::stop_token) override {
    m_journal.push_back("execute " + m_spec.id);
    if (m_spec.on_execute) m_spec.on_execute(ctx);
    if (m_spec.failure) return Error("cause").context(*m_spec.failure);
    return ok();
  }
  std::uint64_t estimated_duration(const InstallContext&) const override { return 1; }
  // Every executor plans two steps, '<id>-a' and '<id>-b'. A skipped executor emits one event for
  // each.
  std::vector<PlannedStep> plan(const InstallContext&) const override {
    return {{m_spec.id + "-a", "first", 1}, {m_spec.id + "-b", "second", 1}};
  }
  bool reports_own_progress() const override { return m_spec.own_progress; }
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext&) const override {
    return std::nullopt;
  }
  // The fingerprint follows the configuration's name, so tests change it by renaming.
  std::string config_fingerprint(const InstallContext& ctx) const override {
    // For example, id 'vm' under the name 'one' gives 'vm:one'. Tests preload that value into
    // completed_steps_hashes to mark a step as done with matching config.
    return m_spec.id + ":" + ctx.config.settings.name;
  }

 private:
  FakeSpec m_spec;
  std::vector<std::string>& m_journal;
};

class Recorder : public ProgressObserver {
 public:
  // Flattens each event to '<kind as int> <step_id> <message>'. Without a message the line ends in
  // a space, as in '1 kubeconfig '.
  void on_event(ProgressEvent event) override {
    events.push_back(fmt::format("{} {} {}", static_cast<int>(event.kind), event.step_id,
                                 event.message.value_or("")));
  }
  std::vector<std::string> events;
};

// Selects all four install steps. An executor whose id is none of them, such as 'other', is
// neither run, logged nor recorded.
const config::InstallStepSet k_all = {InstallStep::Vm, InstallStep::K8s, InstallStep::Kubeconfig,
                                      InstallStep::Bundle};

class RunLoopTest : public testing::Test {
 protected:
  void SetUp() override { test::capture_log_messages(m_logs); }
  void TearDown() override { log::reset_for_tests(); }

  // Each FakeSpec is copied into a new executor. All executors share the fixture's journal, store,
  // telemetry and progress recorder, so state from a previous make in the same test carries over
  // unless reset.
  Installer make(std::vector<FakeSpec> specs, config::InstallStepSet steps,
                 std::map<std::string, std::string> hashes = {}) {
    config::Config config;
    config.settings.name = "one";
    config.install_steps = steps;
    InstallContext ctx(std::move(config), "");
    ctx.completed_steps_hashes = std::move(hashes);
    ctx.progress = m_progress;
    std::vector<ExecutorPtr> executors;
    for (auto& spec : specs) executors.push_back(std::make_unique<FakeExecutor>(spec, m_journal));
    return Installer(std::move(ctx), std::move(executors), m_store, m_telemetry);
  }

  // Reads whichever recorder m_telemetry currently points to, which case loops replace.
  std::vector<TelemetryStep> steps() { return m_telemetry->snapshot().steps; }

  std::shared_ptr<FakeStore> m_store = std::make_shared<FakeStore>();
  std::shared_ptr<TelemetryRecorder> m_telemetry = std::make_shared<TelemetryRecorder>();
  std::shared_ptr<Recorder> m_progress = std::make_shared<Recorder>();
  std::vector<std::string> m_journal;
  std::vector<std::string> m_logs;
};

// A selection that runs nothing is an ordinary run: the state is saved, the disabled steps are
// logged as omitted and recorded skipped, and the store is marked completed, so the run succeeds.
TEST_F(RunLoopTest, ASelectionThatRunsNothingCompletes) {
  struct Case {
    std::string name;
    config::InstallStepSet steps;
    std::map<std::string, std::string> hashes;
    std::vector<std::string> logs;
    std::vector<std::size_t> hash_counts;  // at each store call
    std::size_t events;
  };
  const std::string vm_omitted = "Executor: Provision Virtual Machines omitted";
  const std::string k8s_omitted = "Executor: Kubernetes Cluster Provisioning omitted";
  // In the third case 'vm' is preloaded with 'vm:one', exactly what it would compute. The disabled
  // vm executor is therefore skipped as completed rather than omitted. It emits its two
  // planned-step events, and the initial save carries that one fingerprint before the map is
  // emptied for mark_completed.
  const std::vector<Case> cases = {
      {"empty selection", {}, {}, {}, {0, 0}, 0},
      {"every selected step disabled",
       {InstallStep::Vm, InstallStep::K8s},
       {},
       {vm_omitted, k8s_omitted},
       {0, 0},
       0},
      {"a disabled step recorded completed",
       {InstallStep::Vm},
       {{"vm", "vm:one"}},
       {"Executor: Provision Virtual Machines already completed with matching config, skipping"},
       {1, 0},
       2},  // the completed step's two planned steps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *m_store = FakeStore();
    m_logs.clear();
    m_progress->events.clear();
    // A fresh recorder per case, so the size check on the recorded steps sees only this case.
    m_telemetry = std::make_shared<TelemetryRecorder>();
    auto installer = make({{"Provision Virtual Machines", "vm", false},
                           {"Kubernetes Cluster Provisioning", "k8s", false},
                           {"Kubernetes Credentials Setup", "kubeconfig"}},
                          c.steps, c.hashes);
    auto result = installer.run();
    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    EXPECT_EQ(m_store->calls, (std::vector<std::string>{"save", "mark_completed"}));
    EXPECT_EQ(m_store->hash_counts, c.hash_counts);
    EXPECT_EQ(m_logs, c.logs);
    EXPECT_EQ(m_progress->events.size(), c.events);
    const auto recorded = steps();
    // One skipped telemetry step per selected step id, even though nothing ran; the empty
    // selection records none.
    ASSERT_EQ(recorded.size(), c.steps.size());
    for (const auto& step : recorded) EXPECT_EQ(step.outcome, StepOutcome::Skipped) << step.id;
  }
  // The enabled kubeconfig executor is never selected in these cases, so nothing executes.
  EXPECT_TRUE(m_journal.empty());
}

TEST_F(RunLoopTest, ExecutesSkipsAndOmits) {
  // vm is enabled but skipped because 'vm:one' matches its fingerprint. k8s is disabled and
  // omitted. kubeconfig and bundle run. 'Other' lies outside k_all and leaves no trace anywhere.
  auto installer = make({{"Provision Virtual Machines", "vm"},
                         {"Kubernetes Cluster Provisioning", "k8s", false},
                         {"Kubernetes Credentials Setup", "kubeconfig"},
                         {"Bundle", "bundle", true, true},
                         {"Other", "other"}},
                        k_all, {{"vm", "vm:one"}});
  ASSERT_TRUE(installer.run().has_value());
  EXPECT_EQ(m_journal, (std::vector<std::string>{"execute kubeconfig", "execute bundle"}));
  EXPECT_EQ(m_logs,
            (std::vector<std::string>{
                "Executor: Provision Virtual Machines already completed with matching "
                "config, skipping",
                "Executor: Kubernetes Cluster Provisioning omitted",
                "Executor: Kubernetes Credentials Setup started", "Executor: Bundle started"}));
  // Skipped: one completed event per planned step; the bundle step reports its own progress.
  EXPECT_EQ(m_progress->events,
            (std::vector<std::string>{"2 vm-a ", "2 vm-b ", "1 kubeconfig ", "2 kubeconfig "}));
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0].outcome, StepOutcome::Skipped);
  EXPECT_EQ(recorded[1].outcome, StepOutcome::Skipped);
  EXPECT_EQ(recorded[2].outcome, StepOutcome::Completed);
  EXPECT_TRUE(recorded[2].duration_ms.has_value());
  // Saved after each executed step with one more fingerprint; emptied before completion.
  EXPECT_EQ(m_store->calls, (std::vector<std::string>{"save", "save", "save", "mark_completed"}));
  // The first save comes before any executor and holds only the preloaded vm fingerprint. The
  // omitted k8s adds none.
  EXPECT_EQ(m_store->hash_counts, (std::vector<std::size_t>{1, 2, 3, 0}));
}

TEST_F(RunLoopTest, RecordsTheFingerprintComputedBeforeExecution) {
  std::map<std::string, std::string> seen;
  // The kubeconfig hook renames the configuration to 'later' during execution. The bundle hook
  // copies the map as it stands when bundle runs.
  auto installer = make({{"Kubernetes Credentials Setup", "kubeconfig", true, false, std::nullopt,
                          [&](InstallContext& ctx) { ctx.config.settings.name = "later"; }},
                         {"Bundle", "bundle", true, false, std::nullopt,
                          [&](InstallContext& ctx) { seen = ctx.completed_steps_hashes; }}},
                        k_all);
  ASSERT_TRUE(installer.run().has_value());
  // The recorded value is still 'kubeconfig:one', so the fingerprint is computed before execute
  // and stored after it.
  EXPECT_EQ(seen.at("kubeconfig"), "kubeconfig:one");
}

TEST_F(RunLoopTest, ChangedConfigurationIsRefusedBeforeAnythingIsSaved) {
  // k8s recorded 'k8s:old' but now computes 'k8s:one'.
  auto installer = make({{"Provision Virtual Machines", "vm", false, true},
                         {"Kubernetes Cluster Provisioning", "k8s"}},
                        k_all, {{"k8s", "k8s:old"}});
  auto result = installer.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().exit_code(), 66);
  EXPECT_EQ(result.error().to_string(),
            "kubernetes provisioning: Executor 'Kubernetes Cluster Provisioning' already completed "
            "in a previous run but the configuration has changed. Completed steps cannot be re-run "
            "automatically. Please use old values or remove the state directory for fresh "
            "installation.");
  // The mismatch is found before the initial save and before the loop. Even the disabled vm
  // executor's omitted line never appears, and only one failure event is emitted.
  EXPECT_TRUE(m_store->calls.empty());
  EXPECT_TRUE(m_journal.empty());
  EXPECT_TRUE(m_logs.empty());
  ASSERT_EQ(m_progress->events.size(), 1u);
  EXPECT_THAT(m_progress->events[0], testing::StartsWith("3 k8s Executor 'Kubernetes"));
  const auto recorded = steps();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].outcome, StepOutcome::Failed);
  // The refused step never started, so no duration is recorded.
  EXPECT_FALSE(recorded[0].duration_ms.has_value());
  EXPECT_EQ(m_telemetry->snapshot().error_category, "kubernetes_provisioning");
}

TEST_F(RunLoopTest, MismatchOnADisabledOwnProgressExecutorStillFails) {
  // Even a disabled executor that reports its own progress is checked against its recorded
  // fingerprint. Its name 'Bundle' gives 70, and it still emits the single failure event.
  auto installer = make({{"Bundle", "bundle", false, true}}, k_all, {{"bundle", "bundle:old"}});
  auto result = installer.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().exit_code(), 70);
  EXPECT_EQ(m_progress->events.size(), 1u);
}

TEST_F(RunLoopTest, FailureKindByDisplayNameAndMarkedFailed) {
  struct Case {
    std::string name;
    int exit_code;
  };
  // The display name, not the id (always 'vm' here), decides the kind.
  for (const auto& c : std::vector<Case>{{"Provision Virtual Machines", 65},
                                         {"Kubernetes Cluster Provisioning", 66},
                                         {"Kubernetes Credentials Setup", 68},
                                         {"Bundle", 70}}) {
    // Only calls and logs are reset, so progress events pile up and only the last one is checked.
    m_store->calls.clear();
    m_logs.clear();
    auto installer = make({{c.name, "vm", true, false, "step broke"}, {"Next", "k8s"}}, k_all);
    auto result = installer.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().exit_code(), c.exit_code);
    // One initial save, then mark_failed. 'Next' never runs, so no further save follows.
    EXPECT_EQ(m_store->calls, (std::vector<std::string>{"save", "mark_failed"}));
    EXPECT_EQ(m_logs.back(), "Executor '" + c.name + "' failed: step broke: cause");
  }
  // The failure event carries only the outer message, not the cause.
  EXPECT_EQ(m_progress->events.back(), "3 vm step broke");
}

TEST_F(RunLoopTest, StoreFailures) {
  {  // The first save: no executor is consulted.
    m_store->fail_on = "save";
    auto installer = make({{"Provision Virtual Machines", "vm"}}, k_all);
    auto result = installer.run();
    ASSERT_FALSE(result.has_value());
    // A failed initial save is a state store error (71), shown with the store's context.
    EXPECT_EQ(result.error().to_string(), "state store: store save");
    EXPECT_TRUE(m_journal.empty());
    EXPECT_THAT(m_logs.back(), testing::StartsWith("Failed to save installer state to the store: "
                                                   "store save. The installation state"));
  }
  {  // A later save: the step stays recorded as completed.
    *m_store = FakeStore();
    m_store->fail_on = "save";
    // The initial save passes and the save after vm completes fails. The run stops with 71 before
    // 'Next', while telemetry keeps vm Completed.
    m_store->fail_after = 1;
    auto installer = make({{"Provision Virtual Machines", "vm"}, {"Next", "k8s"}}, k_all);
    auto result = installer.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().exit_code(), 71);
    EXPECT_EQ(steps().back().outcome, StepOutcome::Completed);
    EXPECT_EQ(m_journal, (std::vector<std::string>{"execute vm"}));
  }
  {  // mark_failed failing only warns; the executor's kind stays.
    *m_store = FakeStore();
    m_store->fail_on = "mark_failed";
    auto installer = make({{"Bundle", "bundle", true, false, "bad"}}, k_all);
    auto result = installer.run();
    ASSERT_FALSE(result.has_value());
    // A failing mark_failed is only logged, so the result keeps the executor's kind.
    EXPECT_EQ(result.error().exit_code(), 70);
    EXPECT_EQ(m_logs.back(), "Failed to record failure status in store: store mark_failed");
  }
  {  // mark_completed failing: the store saw the emptied map.
    *m_store = FakeStore();
    m_store->fail_on = "mark_completed";
    auto installer = make({{"Bundle", "bundle"}}, k_all);
    auto result = installer.run();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().exit_code(), 71);
    // The map is emptied before mark_completed is called. That call failing turns a finished run
    // into 71.
    EXPECT_EQ(m_store->hash_counts.back(), 0u);
    EXPECT_EQ(m_logs.back(),
              "Failed to record completed status in store, requires manual intervention: store "
              "mark_completed");
  }
}

TEST_F(RunLoopTest, InterruptedStepKeepsTheStateInProgress) {
  std::stop_source source;
  // The hook requests a stop and the executor then fails.
  auto installer = make({{"Provision Virtual Machines", "vm", true, false, "terraform interrupted",
                          [&](InstallContext&) { source.request_stop(); }}},
                        k_all);
  auto result = installer.run(source.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(installer.interrupted());
  EXPECT_EQ(result.error().exit_code(), 65);
  // Because a stop was requested, mark_failed is never called. The run reports interrupted, keeps
  // the executor's kind (65) and leaves the state as the initial save wrote it.
  EXPECT_EQ(m_store->calls, (std::vector<std::string>{"save"}));
  EXPECT_EQ(steps().back().outcome, StepOutcome::Failed);
}

TEST_F(RunLoopTest, StopBetweenExecutorsKeepsTheStateInProgress) {
  // Where the stop arrives: during the first save, during a step that still succeeds, or during
  // the last step. The run ends at the next boundary; what completed stays saved.
  struct Case {
    std::string where;
    std::vector<std::string> executed;
    std::vector<std::string> store_calls;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"save",
       {},
       {"save"},
       "kubeconfig setup: Interrupted before executor 'Kubernetes "
       "Credentials Setup' was started"},
      {"kubeconfig",
       {"execute kubeconfig"},
       {"save", "save"},
       "product install: Interrupted before executor 'Bundle' was started"},
      {"bundle",
       {"execute kubeconfig", "execute bundle"},
       {"save", "save", "save"},
       "product install: Interrupted after the last executor, before the installation was "
       "marked completed"},
  };
  for (const auto& c : cases) {
    std::stop_source source;
    *m_store = FakeStore();
    m_journal.clear();
    // on_call fires inside every store call. The stop arrives during the initial save, which
    // itself still succeeds.
    if (c.where == "save") m_store->on_call = [&] { source.request_stop(); };
    const auto stop_in = [&](const std::string& id) {
      // id is captured by value because stop_in's parameter dies once it returns. c and source
      // outlive the run, so references are fine.
      return [&, id](InstallContext&) {
        if (c.where == id) source.request_stop();
      };
    };
    auto installer = make({{"Kubernetes Credentials Setup", "kubeconfig", true, false, std::nullopt,
                            stop_in("kubeconfig")},
                           {"Bundle", "bundle", true, false, std::nullopt, stop_in("bundle")}},
                          k_all);
    auto result = installer.run(source.get_token());
    ASSERT_FALSE(result.has_value()) << c.where;
    EXPECT_TRUE(installer.interrupted()) << c.where;
    EXPECT_EQ(result.error().to_string(), c.error);
    EXPECT_EQ(m_journal, c.executed) << c.where;
    EXPECT_EQ(m_store->calls, c.store_calls) << c.where;
    // The last log line is the inner message, without the kind's prefix.
    EXPECT_EQ(m_logs.back(), result.error().error()->message());
  }
}

// Selection matches the executor's id exactly. 'VM' is not the vm step, the display name plays no
// part, and an empty selection picks nothing.
TEST(StepSelectionTest, OnlyStepIdsAreSelected) {
  std::vector<std::string> journal;
  FakeExecutor vm({"x", "vm"}, journal);
  FakeExecutor other({"x", "VM"}, journal);
  EXPECT_TRUE(is_step_selected({InstallStep::Vm}, vm));
  EXPECT_FALSE(is_step_selected({InstallStep::K8s}, vm));
  EXPECT_FALSE(is_step_selected(k_all, other));
  EXPECT_FALSE(is_step_selected({}, vm));
}

}  // namespace
}  // namespace tessaly

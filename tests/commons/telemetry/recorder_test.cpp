/*
 * Tests TelemetryRecorder, which holds one TelemetryEvent. Callers append steps to it, mark
 * failures on it and edit it through with_event, and snapshot copies out its current state. Also
 * checks that telemetry_event_json writes fields in a fixed order and leaves out empty ones, the
 * text of each ErrorCategory, and that pushes from several threads sharing one recorder all land.
 */
#include "commons/telemetry/recorder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace tessaly {
namespace {

// Builds an event with only the version set and, optionally, a deployment id, the two fields these
// tests vary.
TelemetryEvent event_of(std::string version, std::string deployment_id = {}) {
  TelemetryEvent event;
  event.installer_version = std::move(version);
  event.deployment_id = std::move(deployment_id);
  return event;
}

TEST(TelemetryRecorderTest, FailureSetsTheRunFieldsAndEndsTheSteps) {
  TelemetryRecorder recorder(event_of("1.2.3"));
  recorder.push_step({"vm", "Provision Virtual Machines", StepOutcome::Skipped, {}, {}});
  recorder.push_step({"k8s", "Install Kubernetes", StepOutcome::Completed, 1500, {}});
  // record_step_failure appends a failed step that carries the category text, and it also sets
  // failed_step and error_category on the event. A nullopt duration leaves the step's duration_ms
  // empty.
  recorder.record_step_failure("kubeconfig", "Set up kubeconfig", ErrorCategory::KubeconfigSetup,
                               std::nullopt);
  const TelemetryEvent event = recorder.snapshot();
  EXPECT_EQ(event.failed_step, "Set up kubeconfig");
  EXPECT_EQ(event.error_category, "kubeconfig_setup");
  ASSERT_EQ(event.steps.size(), 3u);
  EXPECT_EQ(event.steps.back(),
            (TelemetryStep{"kubeconfig", "Set up kubeconfig", StepOutcome::Failed, std::nullopt,
                           "kubeconfig_setup"}));

  recorder.with_event([](TelemetryEvent& e) { e.charts_deployed = 2; });
  // The earlier snapshot is a separate copy, so a later with_event edit shows only in a fresh
  // snapshot.
  EXPECT_EQ(event.charts_deployed, 0u);  // a snapshot is independent of the record
  EXPECT_EQ(recorder.snapshot().charts_deployed, 2u);
}

TEST(TelemetryRecorderTest, JsonKeepsFieldOrderAndLeavesOutWhatIsEmpty) {
  TelemetryEvent bare = event_of("1.2.3");
  bare.charts_deployed = 4;
  // This JSON keeps a fixed field order instead of sorted keys and writes real numbers (vm_count
  // 5, not "5"). charts_deployed is left out even when it is set to 4.
  EXPECT_EQ(telemetry_event_json(bare).dump(), R"({"installer_version":"1.2.3"})");

  TelemetryEvent full = event_of("1.2.3", "d");
  full.install_mode = "new";
  full.install_kind = "full_install";
  full.provider = "virtuozzo";
  full.bundles = {{"core", "1.0"}};
  full.ssl_option = "http01";
  full.vm_count = 5;
  full.k8s_cluster_size = 5;
  full.domain = "example.com";
  full.steps = {{"vm", "Provision", StepOutcome::Completed, 12, {}},
                {"k8s", "Kubernetes", StepOutcome::Failed, {}, "kubernetes_provisioning"}};
  full.dependencies = {{"helm", "3.14.0"}, {"kubectl", {}}};
  full.validation_errors = {"E001"};
  full.failed_step = "Kubernetes";
  full.error_category = "kubernetes_provisioning";
  // Within a step, id, name and outcome come first, then duration_ms and error_category only when
  // they are set. kubectl, which has no version, gets only a name.
  EXPECT_EQ(telemetry_event_json(full).dump(),
            R"({"installer_version":"1.2.3","deployment_id":"d","install_mode":"new",)"
            R"("install_kind":"full_install","provider":"virtuozzo",)"
            R"("bundles":[{"name":"core","version":"1.0"}],"ssl_option":"http01","vm_count":5,)"
            R"("k8s_cluster_size":5,"domain":"example.com","steps":[{"id":"vm","name":"Provision",)"
            R"("outcome":"completed","duration_ms":12},{"id":"k8s","name":"Kubernetes",)"
            R"("outcome":"failed","error_category":"kubernetes_provisioning"}],)"
            R"("dependencies":[{"name":"helm","version":"3.14.0"},{"name":"kubectl"}],)"
            R"("validation_errors":["E001"],"failed_step":"Kubernetes",)"
            R"("error_category":"kubernetes_provisioning"})");
}

TEST(TelemetryRecorderTest, CategoryTexts) {
  const std::pair<ErrorCategory, std::string_view> cases[] = {
      {ErrorCategory::MissingConfiguration, "missing_configuration"},
      {ErrorCategory::Configuration, "configuration"},
      {ErrorCategory::VmProvisioning, "vm_provisioning"},
      {ErrorCategory::KubernetesProvisioning, "kubernetes_provisioning"},
      {ErrorCategory::KubeconfigSetup, "kubeconfig_setup"},
      {ErrorCategory::CertManager, "cert_manager"},
      {ErrorCategory::ProductInstall, "product_install"},
      {ErrorCategory::StateStore, "state_store"},
  };
  // Each category maps to its snake_case text, the same text record_step_failure stores in
  // error_category.
  for (const auto& [category, text] : cases) EXPECT_EQ(error_category_text(category), text);
}

TEST(TelemetryRecorderTest, SharedHandlesWriteOneRecord) {
  auto recorder = std::make_shared<TelemetryRecorder>();
  {
    // The jthreads join when the inner scope closes, so all 4 × 250 pushes have finished before
    // the count is read. Each lambda holds its own copy of the shared_ptr, which keeps the
    // recorder alive.
    std::vector<std::jthread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([recorder] {
        for (int i = 0; i < 250; ++i) recorder->push_step({"s", "S", StepOutcome::Skipped, {}, {}});
      });
    }
  }
  // A total of 1000 steps means no push was lost to concurrent writes.
  EXPECT_EQ(recorder->snapshot().steps.size(), 1000u);
}

}  // namespace
}  // namespace tessaly

/*
 * Tests stage fingerprints and the k8s and vm stage combinators. Fingerprints are pinned to golden
 * values and checked for which inputs change them. FakeChild appends to the same journal that
 * SequenceTest's log capture fills, so the journal shows log lines and child runs in the order
 * they happened. The stage tests build stages from FakeChild lists and check running,
 * dependencies, duration, plan, validation and when a stage is enabled.
 */
#include "commons/executors/combinators/sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commons/context/install_context.h"
#include "commons/executors/infrastructure_fingerprint.h"
#include "commons/executors/stage_samples.h"
#include "support/log.h"
#include "testing/log_capture.h"

namespace tessaly {
namespace {

using config::Infrastructure;

TEST(StageFingerprintTest, GoldenValues) {
  // The forms with nothing present give the same values as a FingerprintBuffer holding one or two
  // false presence words in the fingerprint tests.
  EXPECT_EQ(stage_fingerprint(std::nullopt),
            "af5570f5a1810b7af78caf4bc70a660f0df51e42baf91d4de5b2328de0e83dfc");
  EXPECT_EQ(stage_fingerprint(std::nullopt, std::nullopt),
            "374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb");
  EXPECT_EQ(stage_fingerprint(test::sample_full_install(), test::sample_ssh(std::nullopt)),
            "e4b0125e1a1993eeba1955b681f20f98933bf7fb88e11be37a2e15979f651e29");
  EXPECT_EQ(stage_fingerprint(test::sample_full_install(), test::sample_ssh("pass")),
            "26f284369ae39fc9bd0eb846459e83a78296e3df7cc444b5fa82ec787f87270e");

  Infrastructure::K8sInstallation k8s;
  k8s.kuberenetes_cluster.control_plane_nodes.push_back({"10.0.0.1", 22, "root", std::nullopt});
  k8s.kuberenetes_cluster.worker_nodes.push_back(
      {"10.0.0.2", std::nullopt, std::nullopt, "~/.ssh/id_rsa"});
  EXPECT_EQ(stage_fingerprint(Infrastructure{k8s}),
            "67f6cdcbd87b4d3581cf1ff044a88c28ad7bac9b44c6cbe876d9c830ff4bc0a0");
}

TEST(StageFingerprintTest, WhatChangesWhichStage) {
  Infrastructure other_password = test::sample_full_install();
  // A changed OpenStack password leaves both forms of the fingerprint equal to the unchanged
  // sample's.
  std::get<Infrastructure::FullInstall>(other_password.value)
      .provider_credentials.openstack.password = SecretString("changed");
  EXPECT_EQ(stage_fingerprint(other_password, test::sample_ssh(std::nullopt)),
            stage_fingerprint(test::sample_full_install(), test::sample_ssh(std::nullopt)));
  EXPECT_EQ(stage_fingerprint(other_password), stage_fingerprint(test::sample_full_install()));
  // A different ssh private-key passphrase does change the two-argument form.
  EXPECT_NE(stage_fingerprint(test::sample_full_install(), test::sample_ssh("a")),
            stage_fingerprint(test::sample_full_install(), test::sample_ssh("b")));
}

// A child that records what happened to it.
class FakeChild : public Executor {
 public:
  // journal is held by reference, so it must outlive the child; failure, when set, becomes the
  // error execute returns after journaling the run.
  FakeChild(std::string name, bool enabled, std::vector<std::string>& journal,
            std::optional<std::string> failure = std::nullopt)
      : m_name(std::move(name)), m_enabled(enabled), m_journal(journal), m_failure(failure) {}
  std::string_view name() const override { return m_name; }
  std::string id() const override { return m_name; }
  bool enabled(const InstallContext&) const override { return m_enabled; }
  Result<void> execute(InstallContext&, std::stop_token) override {
    m_journal.push_back("run " + m_name);
    if (m_failure) return Error(*m_failure);
    return ok();
  }
  // Each child reports one tool named after itself, so the stage's dependency list shows which
  // children it asked and in what order.
  std::vector<ToolDependency> dependencies() const override {
    ToolDependency tool;
    tool.name = m_name;
    return {tool};
  }
  std::uint64_t estimated_duration(const InstallContext&) const override { return 10; }
  std::vector<PlannedStep> plan(const InstallContext&) const override { return {}; }
  // Only a disabled child reports an error, which lets the stage tests see whether validation also
  // asks children that will not run.
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext&) const override {
    if (m_enabled) return std::nullopt;
    return std::vector<config::ConfigError>{config::ConfigError::MissedSshConfig{}};
  }
  std::string config_fingerprint(const InstallContext&) const override { return ""; }

 private:
  std::string m_name;
  bool m_enabled;
  std::vector<std::string>& m_journal;
  std::optional<std::string> m_failure;
};

class SequenceTest : public testing::Test {
 protected:
  // Log messages land in m_journal, the vector the children also write to; TearDown resets logging
  // so the capture does not outlive this fixture's vector.
  void SetUp() override { test::capture_log_messages(m_journal); }
  void TearDown() override { log::reset_for_tests(); }
  std::vector<std::string> m_journal;
};

TEST_F(SequenceTest, RunsEnabledChildrenAndStopsAtTheFirstError) {
  std::vector<ExecutorPtr> children;
  children.push_back(std::make_unique<FakeChild>("A", false, m_journal));
  children.push_back(std::make_unique<FakeChild>("B", true, m_journal, "boom"));
  children.push_back(std::make_unique<FakeChild>("C", true, m_journal));
  // A is disabled, B is enabled and fails with "boom", C is enabled and would succeed.
  auto stage = k8s_stage(std::move(children));

  InstallContext ctx(config::Config{}, "");
  auto result = stage->execute(ctx, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().chain(), "boom");
  // A is logged as omitted without running, B is logged, runs and fails, and C never starts
  // because the first error ends the sequence.
  EXPECT_EQ(m_journal,
            (std::vector<std::string>{"Executor: A omitted", "Executor: B started", "run B"}));

  const auto tools = stage->dependencies();
  // Dependencies come from all three children, disabled A included and first.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "A");
  // Duration counts only the enabled B and C, 10 + 10 = 20, and the plan reports the whole stage
  // as one step carrying that total.
  EXPECT_EQ(stage->estimated_duration(ctx), 20u);
  EXPECT_EQ(stage->plan(ctx),
            (std::vector<PlannedStep>{{"k8s", "Kubernetes Cluster Provisioning", 20}}));
  // The single error comes from the disabled A, so validation asks every child, enabled or not.
  ASSERT_TRUE(stage->validate(ctx).has_value());
  EXPECT_EQ(stage->validate(ctx)->size(), 1u);
}

std::vector<ExecutorPtr> one_child(std::vector<std::string>& journal) {
  std::vector<ExecutorPtr> children;
  children.push_back(std::make_unique<FakeChild>("A", true, journal));
  return children;
}

TEST_F(SequenceTest, EnabledTests) {
  auto vm = vm_stage(one_child(m_journal));
  auto k8s = k8s_stage(one_child(m_journal));
  InstallContext none(config::Config{}, "");
  // With no infrastructure configured neither stage is enabled, and vm validation yields no
  // errors.
  EXPECT_FALSE(vm->enabled(none));
  EXPECT_FALSE(k8s->enabled(none));
  EXPECT_FALSE(vm->validate(none).has_value());

  config::Config full;
  full.infrastructure = test::sample_full_install();
  InstallContext with_full(full, "");
  EXPECT_TRUE(vm->enabled(with_full));
  EXPECT_TRUE(k8s->enabled(with_full));
  // Results restored from a run whose stage failed after its first step leave the stage to run
  // again; held results of a stage recorded completed disable it.
  with_full.state.vms.emplace();  // a restored empty list counts as held
  with_full.state.kubernetes_cluster.emplace();
  EXPECT_TRUE(vm->enabled(with_full));
  EXPECT_TRUE(k8s->enabled(with_full));
  // Completion records keyed by the stage ids "vm" and "k8s", together with the held results,
  // disable both stages.
  with_full.completed_steps_hashes = {{"vm", "v"}, {"k8s", "k"}};
  EXPECT_FALSE(vm->enabled(with_full));
  EXPECT_FALSE(k8s->enabled(with_full));

  config::Config k8s_only;
  k8s_only.infrastructure = Infrastructure{Infrastructure::K8sInstallation{}};
  InstallContext with_nodes(k8s_only, "");
  // A K8sInstallation enables only the k8s stage.
  EXPECT_FALSE(vm->enabled(with_nodes));
  EXPECT_TRUE(k8s->enabled(with_nodes));
  // A stage without steps in this build is never run, so never recorded as completed.
  EXPECT_FALSE(k8s_stage({})->enabled(with_nodes));
}

}  // namespace
}  // namespace tessaly

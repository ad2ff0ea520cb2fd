// Resuming a run whose vm stage failed after provisioning, through the real builder, file store
// and stage: the machines the failed run recorded do not make the resume skip the stage.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commons/executors/combinators/sequence.h"
#include "commons/executors/stage_samples.h"
#include "commons/installer/builder.h"
#include "support/files.h"
#include "testing/log_capture.h"

namespace tessaly {
namespace {

// A step of the vm stage that notes its runs; the provisioning step records one machine, the
// check fails while `reachable` is false.
class VmStep final : public Executor {
 public:
  VmStep(std::string_view name, std::vector<std::string>& journal, const bool* reachable)
      : m_name(name), m_journal(journal), m_reachable(reachable) {}
  std::string_view name() const override { return m_name; }
  std::string id() const override { return std::string(m_name); }
  Result<void> execute(InstallContext& ctx, std::stop_token) override {
    m_journal.emplace_back(m_name);
    if (m_reachable == nullptr) {
      ctx.state.vms = std::vector<ProvisionedVM>{{"k8s-master-0", "10.0.0.11", VMRole::Master}};
      return ok();
    }
    if (!*m_reachable) return Error("SSH validation failed for 1 VM(s)");
    return ok();
  }
  std::uint64_t estimated_duration(const InstallContext&) const override { return 1; }
  std::optional<std::vector<config::ConfigError>> validate(const InstallContext&) const override {
    return std::nullopt;
  }
  std::string config_fingerprint(const InstallContext&) const override { return "f"; }

 private:
  std::string_view m_name;
  std::vector<std::string>& m_journal;
  const bool* m_reachable;
};

class ResumeTest : public testing::Test {
 protected:
  void SetUp() override { test::capture_log_messages(m_logs); }
  void TearDown() override { log::reset_for_tests(); }

  // The run's installer over the state directory: a new configuration, or the saved one.
  Installer build(std::optional<config::Config> config) {
    PipelineFactories factories;
    factories.vm_children = [this] {
      std::vector<ExecutorPtr> children;
      children.push_back(
          std::make_unique<VmStep>("Provision Virtual Machines", m_journal, nullptr));
      children.push_back(
          std::make_unique<VmStep>("Validate provisioned VMs", m_journal, &m_reachable));
      return children;
    };
    InstallerBuilder builder;
    builder.config(std::move(config)).state_dir(StateDir(m_dir.path())).pipeline(factories);
    auto built = std::move(builder).build();
    EXPECT_TRUE(built) << built.error().to_string();
    return std::move(*built);
  }

  TempDir m_dir = TempDir::create("tessaly-resume-").value();
  std::vector<std::string> m_journal;
  std::vector<std::string> m_logs;
  bool m_reachable = false;
};

// `--only vm`: the machines are made, their check fails; the resume runs the stage again whole
// and the check passes.
TEST_F(ResumeTest, AVmStageThatFailedAfterProvisioningRunsAgain) {
  config::Config config;
  config.settings.name = "demo";
  config.settings.env = "test";
  config.settings.ssh = test::sample_ssh();
  config.infrastructure = test::sample_full_install();
  config.install_steps = {config::InstallStep::Vm};
  {
    Installer first = build(config);
    auto failed = first.run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().exit_code(), 65);
  }
  const std::string meta = read_file(m_dir.path() / "meta.yaml").value();
  EXPECT_NE(meta.find("status: failed"), std::string::npos) << meta;
  EXPECT_NE(meta.find("k8s-master-0"), std::string::npos) << meta;

  m_reachable = true;
  m_logs.clear();
  Installer resumed = build(std::nullopt);
  auto finished = resumed.run();
  ASSERT_TRUE(finished) << finished.error().to_string();
  EXPECT_EQ(m_journal,
            (std::vector<std::string>{"Provision Virtual Machines", "Validate provisioned VMs",
                                      "Provision Virtual Machines", "Validate provisioned VMs"}));
  EXPECT_THAT(m_logs, testing::Contains("Executor: Provision Virtual Machines started"));
  EXPECT_THAT(m_logs,
              testing::Not(testing::Contains("Executor: Provision Virtual Machines omitted")));
}

}  // namespace
}  // namespace tessaly

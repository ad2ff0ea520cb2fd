// What a run over saved state runs, in the simulated data centre, each row in its own process: a
// stage that failed after recording what its first step made runs again whole on resume, and a
// selection whose steps have nothing to do finishes like any other run.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/recorded_since.h"
#include "e2e/harness/site.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ResumeRows : public DatacentreTest {
 protected:
  std::string meta() const { return testing::read_text(m_layout.state() / "meta.yaml"); }
  bool meta_exists() const { return std::filesystem::exists(m_layout.state() / "meta.yaml"); }
};

// `--only vm`: terraform creates the machines, but its output lists none, so the machine check
// fails at once (exit 65) with an empty list of machines saved. (A machine that never answers
// fails the same way, with the same saved state, after ten attempts and 375 s of pauses.) The
// resume runs the vm stage again: the apply creates nothing more, the output lists the three
// machines, and the check passes.
TEST_F(ResumeRows, AVmStageThatFailedAfterProvisioningRunsAgainOnResume) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
  const std::string config = write_config(full_install_config());
  nlohmann::json no_machines = m_terraform;
  no_machines["rules"].push_back(
      {{"args", {"output"}}, {"stdout", R"({"all_vms": {"value": {}}})"}});
  set_tool_scenario("terraform", no_machines);
  const RunOutcome failed = run({"-c", config, "--only", "vm"});
  ASSERT_EQ(failed.exit_code, 65) << failed.log;
  EXPECT_THAT(failed.log,
              HasSubstr("Installation failed: vm provisioning: No VMs were provisioned"));
  EXPECT_THAT(meta(), HasSubstr("status: failed"));
  EXPECT_THAT(meta(), HasSubstr("vms: []"));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, failed, false), ::testing::IsEmpty());

  set_tool_scenario("terraform", m_terraform);
  const long long since = monotonic_now();
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(resumed.log, Not(HasSubstr("Executor: Provision Virtual Machines omitted")));
  EXPECT_THAT(resumed.log, HasSubstr("✓ All provisioned VMs are accessible and ready!"));
  EXPECT_EQ(recorded_since(timeline(), since),
            (std::vector<std::string>{"terraform init", "terraform plan", "terraform apply",
                                      "terraform output", "10.213.0.11 echo", "10.213.0.12 echo",
                                      "10.213.0.13 echo", "event installer.installation_complete"}))
      << timeline().text();
  const std::string created = testing::read_text(m_layout.bin() / "terraform.created.jsonl");
  EXPECT_EQ(std::count(created.begin(), created.end(), '\n'), 3) << "a machine was created twice";
  EXPECT_FALSE(meta_exists());
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
}

// An installation on existing machines fails at the playbook. `--only vm` over its state has
// nothing to do (the machines are not the cloud's): the vm stage is omitted, and the run
// finishes like any other, clearing the saved run; the configuration and deployment id stay.
TEST_F(ResumeRows, ASelectionWithNothingToDoFinishesOverTheSavedState) {
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  const std::string config = write_config(k8s_installation_config(false));
  nlohmann::json failing = m_playbook;
  failing["rules"][0]["exit"] = 2;
  tool("ansible-playbook").set_scenario(failing);
  const RunOutcome failed = run({"-c", config});
  ASSERT_EQ(failed.exit_code, 66) << failed.log;
  ASSERT_TRUE(meta_exists());
  const std::string deployment_id = testing::read_text(m_layout.state() / "deployment-id");

  const long long since = monotonic_now();
  const RunOutcome idle = run({"-c", config, "--only", "vm"});
  ASSERT_EQ(idle.exit_code, 0) << idle.log;
  EXPECT_THAT(idle.log, HasSubstr("Executor: Provision Virtual Machines omitted"));
  EXPECT_THAT(idle.log, HasSubstr("Installation finished."));
  EXPECT_FALSE(meta_exists());
  EXPECT_TRUE(std::filesystem::exists(m_layout.state() / "config.yaml"));
  EXPECT_EQ(testing::read_text(m_layout.state() / "deployment-id"), deployment_id);
  EXPECT_EQ(recorded_since(timeline(), since),
            (std::vector<std::string>{"event installer.installation_complete"}))
      << timeline().text();
  EXPECT_EQ(tool("ansible-playbook").calls().size(), 1u);
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, idle, true), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaly::e2e

// Runs that select part of the pipeline or fail, in the simulated data centre (full_install, the
// stand-ins in record mode), each row in its own process: what runs, the exit code, the event,
// and for a failure the resume that finishes without repeating a completed step.
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

enum class Fault { TerraformApply, Playbook, DeniedVerb };

class RunTable : public DatacentreTest {
 protected:
  void start_full_install() {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    m_config = write_config(full_install_config());
  }

  // The stand-ins and peers that were called, by kind ("terraform apply", "node echo",
  // "ansible-playbook", "api", "event <name>"), without the tool probes and the manifest.
  std::multiset<std::string> kinds() const {
    std::multiset<std::string> kinds;
    for (const auto& event : timeline().sorted()) {
      const std::string& name = event.name;
      if (name == "manifest GET" || name.ends_with("--version") || name.ends_with("--client")) {
        continue;
      }
      if (name.starts_with("10.213.")) {
        kinds.insert("node " + name.substr(name.find(' ') + 1));
      } else if (name.starts_with("api ")) {
        kinds.insert("api");
      } else {
        kinds.insert(name);
      }
    }
    return kinds;
  }

  // What was called since the kinds in `before` were.
  std::multiset<std::string> kinds_since(const std::multiset<std::string>& before) const {
    auto after = kinds();
    for (const auto& kind : before) after.erase(after.find(kind));
    return after;
  }

  // Makes the step `fault` names fail (`on`) or work again.
  void inject(Fault fault, bool on) {
    switch (fault) {
      case Fault::TerraformApply: {
        // A rule before the model: the apply fails having created nothing.
        nlohmann::json scenario = m_terraform;
        if (on) {
          scenario["rules"].push_back(
              {{"args", {"apply"}}, {"stderr", "Error: quota exceeded\n"}, {"exit", 1}});
        }
        set_tool_scenario("terraform", scenario);
        break;
      }
      case Fault::Playbook: {
        nlohmann::json scenario = m_playbook;
        if (on) scenario["rules"][0]["exit"] = 2;
        tool("ansible-playbook").set_scenario(scenario);
        break;
      }
      case Fault::DeniedVerb:
        m_api->set_review(
            "", "secrets", "update",
            on ? testing::FakeKubeApi::Review::Denied : testing::FakeKubeApi::Review::Allowed);
        break;
    }
  }

  std::string m_config;
};

struct OnlyRow {
  const char* name;
  const char* only;
  int exit_code;
  std::set<std::string> called;  // kinds, each at least once; nothing else
};

void PrintTo(const OnlyRow& row, std::ostream* out) { *out << row.name; }

class OnlySelection : public RunTable, public ::testing::WithParamInterface<OnlyRow> {};

TEST_P(OnlySelection, RunsALeadingSliceOfThePipelineOrNothing) {
  const OnlyRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_full_install());
  const RunOutcome outcome = run({"-c", m_config, "--only", row.only});
  ASSERT_EQ(outcome.exit_code, row.exit_code) << outcome.log;
  const auto called = kinds();
  EXPECT_EQ(std::set<std::string>(called.begin(), called.end()), row.called) << timeline().text();
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, row.exit_code == 0),
              ::testing::IsEmpty());
  if (row.exit_code != 0) {
    // Refused before anything starts: not even a tool is probed.
    EXPECT_EQ(mismatch(timeline(), {{"manifest GET"}, {"event installer.installation_canceled"}}),
              "")
        << timeline().text();
  }
}

const OnlyRow k_only_rows[] = {
    {"vm",
     "vm",
     0,
     {"terraform init", "terraform plan", "terraform apply", "terraform output", "node echo",
      "event installer.installation_complete"}},
    {"vm_k8s",
     "vm,k8s",
     0,
     {"terraform init", "terraform plan", "terraform apply", "terraform output", "node echo",
      "ansible-playbook", "event installer.installation_complete"}},
    {"gap", "k8s,kubeconfig", 64, {"event installer.installation_canceled"}},
    {"not_leading", "vm,bundle", 63, {"event installer.installation_canceled"}},
    {"twice", "vm,vm", 63, {"event installer.installation_canceled"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnlySelection, ::testing::ValuesIn(k_only_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// `--only vm` finishes and clears its saved run; `--only vm,k8s` then runs the vm step again,
// over Terraform's kept state, which creates no machine twice, and Ansible once.
TEST_F(RunTable, AFinishedVmStepKeepsTerraformsStateForTheNextSelection) {
  ASSERT_NO_FATAL_FAILURE(start_full_install());
  const RunOutcome vm = run({"-c", m_config, "--only", "vm"});
  ASSERT_EQ(vm.exit_code, 0) << vm.log;
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
  const auto before = kinds();
  const RunOutcome both = run({"-c", m_config, "--only", "vm,k8s"});
  ASSERT_EQ(both.exit_code, 0) << both.log;
  const auto called = kinds_since(before);
  EXPECT_EQ(called.count("terraform apply"), 1u) << timeline().text();
  EXPECT_EQ(called.count("ansible-playbook"), 1u) << timeline().text();
  const std::string created = testing::read_text(m_layout.bin() / "terraform.created.jsonl");
  EXPECT_EQ(std::count(created.begin(), created.end(), '\n'), 3) << created;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, both, true), ::testing::IsEmpty());
}

// A selection given over the saved state of a run that failed.
struct SavedOnlyRow {
  const char* name;
  Fault fault;  // the failure of the first run, of the whole pipeline
  int first_exit_code;
  std::vector<std::string> args;  // the second run's, "<config>" for the configuration
  std::set<std::string> called;   // kinds the second run calls, each at least once; nothing else
};

void PrintTo(const SavedOnlyRow& row, std::ostream* out) { *out << row.name; }

class OnlyOverSavedState : public RunTable, public ::testing::WithParamInterface<SavedOnlyRow> {};

TEST_P(OnlyOverSavedState, RunsWhatTheSavedStateLeavesOfTheSelection) {
  const SavedOnlyRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_full_install());
  inject(row.fault, true);
  const RunOutcome failed = run({"-c", m_config});
  ASSERT_EQ(failed.exit_code, row.first_exit_code) << failed.log;
  inject(row.fault, false);

  const auto before = kinds();
  std::vector<std::string> args = row.args;
  std::replace(args.begin(), args.end(), std::string("<config>"), m_config);
  const RunOutcome outcome = run(args);
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  const auto called = kinds_since(before);
  EXPECT_EQ(std::set<std::string>(called.begin(), called.end()), row.called) << timeline().text();
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
}

const SavedOnlyRow k_saved_only_rows[] = {
    // A resumed run takes the saved selection, whatever --only says.
    {"continue_ignores_only",
     Fault::Playbook,
     66,
     {"--continue-installation", "--only", "vm"},
     {"node echo", "ansible-playbook", "node fetch", "api",
      "event installer.installation_complete"}},
    // The completed steps of the selection are skipped, and the run ends as finished, clearing
    // the failed state.
    {"vm_k8s_over_failed_state",
     Fault::DeniedVerb,
     68,
     {"-c", "<config>", "--only", "vm,k8s"},
     {"event installer.installation_complete"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, OnlyOverSavedState, ::testing::ValuesIn(k_saved_only_rows),
                         [](const auto& row) { return std::string(row.param.name); });

struct FailureRow {
  const char* name;
  Fault fault;
  int exit_code;
  const char* failed_step;
  const char* closing;                 // in the log's failure line
  std::set<std::string> not_repeated;  // kinds the resumed run must not call
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class FailureKinds : public RunTable, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(FailureKinds, EndsWithTheKindsCodeAndResumesWithoutRepeating) {
  const FailureRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_full_install());
  inject(row.fault, true);
  const RunOutcome failed = run({"-c", m_config});
  ASSERT_EQ(failed.exit_code, row.exit_code) << failed.log;
  EXPECT_THAT(failed.log, HasSubstr(row.closing));
  EXPECT_THAT(testing::read_text(m_layout.state() / "meta.yaml"), HasSubstr("status: failed"));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, failed, false), ::testing::IsEmpty());
  auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "installer.installation_failed");
  EXPECT_EQ(sent[0]["data"]["failed_step"], row.failed_step) << sent[0];

  inject(row.fault, false);
  const auto before = kinds();
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
  const auto after = kinds_since(before);
  for (const auto& kind : row.not_repeated) EXPECT_EQ(after.count(kind), 0u) << kind;
  EXPECT_EQ(after.count("event installer.installation_complete"), 1u);
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
}

const FailureRow k_failure_rows[] = {
    {"terraform_apply",
     Fault::TerraformApply,
     65,
     "Provision Virtual Machines",
     "Terraform apply failed (exit Some(1))",
     {}},
    {"playbook",
     Fault::Playbook,
     66,
     "Kubernetes Cluster Provisioning",
     "Ansible playbook execution failed with exit code: Some(2)",
     {"terraform init", "terraform apply"}},
    {"denied_verb",
     Fault::DeniedVerb,
     68,
     "Kubernetes Credentials Setup",
     "Insufficient permissions",
     {"terraform init", "terraform apply", "ansible-playbook"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, FailureKinds, ::testing::ValuesIn(k_failure_rows),
                         [](const auto& row) { return std::string(row.param.name); });

struct PeerRow {
  const char* name;
  Peers::Faults faults;
  std::string line;  // in the log
};

void PrintTo(const PeerRow& row, std::ostream* out) { *out << row.name; }

class PeerFaults : public RunTable, public ::testing::WithParamInterface<PeerRow> {
 protected:
  Peers::Faults peer_faults() const override { return GetParam().faults; }
};

// A peer that fails costs one log line; the run goes on and ends as it would.
TEST_P(PeerFaults, CostALineAndNothingElse) {
  const PeerRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
  const RunOutcome outcome =
      run({"-c", write_config(existing_cluster_config(ExistingAuth::KubeconfigFile))});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.log;
  EXPECT_THAT(outcome.log, HasSubstr(row.line));
  EXPECT_THAT(outcome.log, HasSubstr("Installation finished."));
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, outcome, true), ::testing::IsEmpty());
  EXPECT_EQ(events().size(), 1u);
}

const PeerRow k_peer_rows[] = {
    {"manifest_down",
     {.manifest_down = true},
     "ERROR tessaly_installer_cli] Update check failed: "},
    {"collector_500",
     {.collector_status = 500},
     "WARN  installer_commons::telemetry::datalake] Telemetry collector at "},
};

INSTANTIATE_TEST_SUITE_P(Rows, PeerFaults, ::testing::ValuesIn(k_peer_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

// Interruptions of the vm stage in the simulated data centre (full_install, terraform as the
// model, the rest in record mode), each row in its own process: the run stopped at a gate, then
// resumed with --continue-installation to a clean run's end state, no VM created twice.
//
// The gate "terraform.apply.1" holds terraform's apply after it created the 1st VM and wrote its
// state, before the 2nd; "node.10.213.0.12.echo" holds the vm step's check of VM 2, after the
// apply has ended and its state has been saved.
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"
#include "testing/kubectl.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* k_vm_apply_gate = "terraform.apply.1";
constexpr const char* k_vm2_echo_gate = "node.10.213.0.12.echo";

struct VmStopRow {
  const char* name;
  const char* gate;
  DatacentreTest::Stop how;
  int created_by_resume;   // VMs the resumed run's apply creates
  bool adopts = false;     // the resume takes over the state a killed run left
  bool lock_held = false;  // resumed first while the orphan still holds the state's lock
};

void PrintTo(const VmStopRow& row, std::ostream* out) { *out << row.name; }

class VmStageStop : public DatacentreTest, public ::testing::WithParamInterface<VmStopRow> {
 protected:
  // The VM names terraform created, each with the pid of the apply that created it.
  std::multimap<std::string, pid_t> created_vms() const {
    std::multimap<std::string, pid_t> created;
    const std::string text = testing::read_text(m_layout.bin() / "terraform.created.jsonl");
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      const auto line = nlohmann::json::parse(text.substr(at, end - at));
      created.emplace(line["name"].get<std::string>(), line["pid"].get<pid_t>());
    }
    return created;
  }

  // The subcommands of terraform's calls from the `from`-th on.
  std::vector<std::string> terraform_words(std::size_t from) const {
    std::vector<std::string> words;
    const auto calls = tool("terraform").calls();
    for (std::size_t i = from; i < calls.size(); ++i) words.push_back(calls[i]["argv"][1]);
    return words;
  }

  // The first apply among terraform's calls from the `from`-th on; null when none.
  nlohmann::json apply_call(std::size_t from) const {
    const auto calls = tool("terraform").calls();
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i]["argv"][1] == "apply") return calls[i];
    }
    return nullptr;
  }
  pid_t apply_pid(std::size_t from) const {
    const auto call = apply_call(from);
    return call.is_null() ? -1 : call["pid"].get<pid_t>();
  }

  // What a stopped run left that it must not. A run killed while terraform worked leaves the run
  // directory with terraform.tfvars, password and all, for the next run to remove.
  std::vector<std::string> stopped_run_problems(const RunOutcome& outcome) const {
    auto problems = after_run_problems(m_layout, m_secrets, outcome, false);
    std::erase_if(problems, [](const std::string& problem) {
      return problem.find("/terraform-work-") != std::string::npos &&
             problem.ends_with("/terraform.tfvars holds the cloud password");
    });
    return problems;
  }
};

TEST_P(VmStageStop, ResumesWithoutCreatingAVmTwice) {
  const VmStopRow& row = GetParam();
  ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
  ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
  seed_operator_kubeconfig();
  const std::string config = write_config(full_install_config());

  const Stopped stopped = stop_at(row.gate, row.how, {"-c", config}, row.lock_held);
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  const RunOutcome& first = stopped.outcome;
  EXPECT_THAT(stopped_run_problems(first), ::testing::IsEmpty());
  if (row.how == Stop::GroupInterrupt) {
    // Ctrl-C: the step stops, the state is saved, and the installer dies by the signal.
    EXPECT_EQ(first.signal, SIGINT) << first.log;
    EXPECT_THAT(first.log,
                HasSubstr("Interrupted: stopping the running step and saving the state"));
    EXPECT_THAT(first.log, HasSubstr("tessaly-installer-cli --continue-installation --state-path"));
    // The stopped step is recorded as failed, and the run's one event says so.
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["name"], "installer.installation_failed");
    EXPECT_EQ(sent[0]["data"].value("failed_step", ""), "Provision Virtual Machines") << sent[0];
  } else {
    EXPECT_EQ(first.signal, SIGKILL) << first.log;
  }
  // The vm stage had not completed: nothing recorded as done.
  const std::string meta = testing::read_text(m_layout.state() / "meta.yaml");
  EXPECT_THAT(meta, HasSubstr("status: in_progress"));
  EXPECT_THAT(meta, Not(HasSubstr("completed_steps_hashes")));
  if (row.how == Stop::GroupInterrupt && row.gate == std::string(k_vm_apply_gate)) {
    // terraform got the interrupt and ended by itself, having kept the VM it had created.
    const auto apply = apply_call(0);
    EXPECT_TRUE(apply.contains("end")) << apply;
    EXPECT_EQ(created_vms().size(), 1u);
    EXPECT_THAT(testing::read_text(m_layout.state() / "terraform.tfstate"),
                HasSubstr("e2e-master-0"));
  }

  if (row.lock_held) {
    // The orphan is still creating VMs: the resume refuses to start terraform beside it.
    const std::size_t before = tool("terraform").calls().size();
    const RunOutcome refused = run({"--continue-installation"});
    EXPECT_EQ(refused.exit_code, 65) << refused.log;
    const auto orphan = apply_call(0);
    EXPECT_THAT(refused.log, HasSubstr(fmt::format(
                                 "A terraform process (pid {}) from an interrupted run is "
                                 "still working in '{}'; wait for it to finish, then resume",
                                 orphan["pid"].get<pid_t>(), orphan["cwd"].get<std::string>())));
    EXPECT_EQ(tool("terraform").calls().size(), before);
    EXPECT_THAT(stopped_run_problems(refused), ::testing::IsEmpty());
    release_gate(m_layout, row.gate);
    ASSERT_TRUE(wait_for_running_calls());
  }

  const std::size_t before = tool("terraform").calls().size();
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
  // The vm stage runs again whole; its apply creates only what is missing.
  EXPECT_EQ(terraform_words(before), (std::vector<std::string>{"init", "plan", "apply", "output"}));
  EXPECT_EQ(resumed.log.find("Adopted the Terraform state") != std::string::npos, row.adopts)
      << resumed.log;
  const auto created = created_vms();
  std::set<std::string> names;
  for (const auto& [name, pid] : created) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"e2e-master-0", "e2e-worker-0", "e2e-worker-1"}));
  EXPECT_EQ(created.size(), 3u) << "a VM was created twice";
  const pid_t resumed_apply = apply_pid(before);
  EXPECT_EQ(std::count_if(created.begin(), created.end(),
                          [&](const auto& vm) { return vm.second == resumed_apply; }),
            row.created_by_resume);

  // The end state of a clean run: one known_hosts line per node, one new context beside the
  // operator's own, the run's progress cleared.
  std::set<std::string> hosts;
  const std::string known_hosts = testing::read_text(m_layout.state() / "known_hosts");
  std::size_t lines = 0;
  for (std::size_t at = 0, end; (end = known_hosts.find('\n', at)) != std::string::npos;
       at = end + 1, ++lines) {
    hosts.insert(known_hosts.substr(at, known_hosts.find(' ', at) - at));
  }
  EXPECT_EQ(lines, 3u) << known_hosts;
  EXPECT_EQ(hosts, (std::set<std::string>{"10.213.0.11", "10.213.0.12", "10.213.0.13"}));
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
  const auto sent = events();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["name"], "installer.installation_complete");
  if (testing::kubectl_available()) {
    EXPECT_EQ(testing::run_kubectl(m_layout.home() / ".kube" / "config",
                                   {"config", "get-contexts", "-o", "name"})
                  .stdout_text,
              "default\ndefault-1\n");
  }
}

using VmStop = DatacentreTest::Stop;

const VmStopRow k_vm_stop_rows[] = {
    // The interrupted apply kept the 1st VM in its state: the resume creates the other two.
    {"apply_interrupt", k_vm_apply_gate, VmStop::GroupInterrupt, 2},
    // The orphan created them all: the resume adopts its state and creates none.
    {"apply_kill", k_vm_apply_gate, VmStop::Kill, 0, true},
    {"apply_kill_orphan_holding_lock", k_vm_apply_gate, VmStop::Kill, 0, true, true},
    // Killed with the installer after the 1st VM: its state is adopted, the rest created.
    {"apply_crash", k_vm_apply_gate, VmStop::Crash, 2, true},
    // The apply had ended and its state was saved: nothing is created again.
    {"vm2_echo_interrupt", k_vm2_echo_gate, VmStop::GroupInterrupt, 0},
    {"vm2_echo_kill", k_vm2_echo_gate, VmStop::Kill, 0},
};

INSTANTIATE_TEST_SUITE_P(Rows, VmStageStop, ::testing::ValuesIn(k_vm_stop_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

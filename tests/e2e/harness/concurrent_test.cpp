// Runs started on a state directory while another run works in it, in the simulated data centre,
// each row in its own process: the first run is held at a gate (the playbook, or terraform's
// apply after its first VM), the later ones end at once with the state store's code naming the
// first run's pid, touch nothing and call nothing; the first run then finishes, or is killed and
// resumes to its end.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/recorded_since.h"
#include "e2e/harness/site.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

enum class ConcurrentSite { K8sInstallation, FullInstall };
enum class FirstEnds { Finishes, KilledThenResumed };

struct ConcurrentRow {
  const char* name;
  ConcurrentSite site;
  const char* gate;
  bool resume;  // the later runs give --continue-installation, else the first run's -c
  int later_runs;
  FirstEnds first_ends;
};

void PrintTo(const ConcurrentRow& row, std::ostream* out) { *out << row.name; }

// What a later run could have touched: every entry under `dir` by path, with the content of the
// state files themselves (the logs and the run directories of the first run change as it works).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    const bool state_file =
        entry.is_regular_file() && name.find('/') == std::string::npos && !name.ends_with(".log");
    entries[name] = state_file ? testing::read_text(entry.path()) : "";
  }
  return entries;
}

class ConcurrentRuns : public DatacentreTest,
                       public ::testing::WithParamInterface<ConcurrentRow> {};

TEST_P(ConcurrentRuns, ALaterRunEndsWith71AndTouchesNothingWhileTheFirstWorks) {
  const ConcurrentRow& row = GetParam();
  std::string config;
  if (row.site == ConcurrentSite::K8sInstallation) {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 2222}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = write_config(k8s_installation_config(false));
    nlohmann::json& rule = m_playbook["rules"][0];
    rule["gate"] = "ansible.run";
    tool("ansible-playbook").set_scenario(m_playbook);
  } else {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = write_config(full_install_config());
  }
  seed_operator_kubeconfig();

  hold_gate(m_layout, row.gate);
  InstallerRun first = start({"-c", config});
  ASSERT_TRUE(wait_gate_reached(m_layout, row.gate));
  const auto before = snapshot(m_layout.state());
  ASSERT_TRUE(before.contains("meta.yaml"));
  const auto lock = before.find(".installer.lock");
  EXPECT_EQ(lock == before.end() ? "<none>" : lock->second, fmt::format("{}\n", first.pid()));

  const long long since = monotonic_now();
  std::vector<InstallerRun> later;
  for (int i = 0; i < row.later_runs; ++i) {
    later.push_back(start(row.resume ? std::vector<std::string>{"--continue-installation"}
                                     : std::vector<std::string>{"-c", config}));
  }
  const std::string refusal = fmt::format(
      "Installation could not start: state store: Another installation is running "
      "with state directory '{}' (pid {})\n",
      m_layout.state().string(), first.pid());
  for (InstallerRun& run : later) {
    const RunOutcome outcome = run.finish();
    EXPECT_EQ(outcome.exit_code, 71) << outcome.log;
    EXPECT_THAT(outcome.log, HasSubstr(refusal));
    // The first run's live files (its inventory, its tfvars) aside, nothing is out of place.
    auto problems = after_run_problems(m_layout, m_secrets, outcome, false);
    std::erase_if(problems, [](const std::string& problem) {
      return problem.find("/ansible-work-") != std::string::npos ||
             problem.find("/terraform-work-") != std::string::npos;
    });
    EXPECT_THAT(problems, ::testing::IsEmpty());
  }
  // Nothing in the state changed, and the later runs called nothing: only their own end.
  EXPECT_EQ(snapshot(m_layout.state()), before);
  const std::vector<std::string> canceled(static_cast<std::size_t>(row.later_runs),
                                          "event installer.installation_canceled");
  EXPECT_EQ(recorded_since(timeline(), since), canceled);

  if (row.first_ends == FirstEnds::Finishes) {
    release_gate(m_layout, row.gate);
    const RunOutcome finished = first.finish();
    ASSERT_EQ(finished.exit_code, 0) << finished.log;
    EXPECT_THAT(after_run_problems(m_layout, m_secrets, finished, true), ::testing::IsEmpty());
  } else {
    ::kill(first.pid(), SIGKILL);
    const RunOutcome killed = first.finish();
    EXPECT_EQ(killed.signal, SIGKILL) << killed.log;
    release_gate(m_layout, row.gate);
    ASSERT_TRUE(wait_for_running_calls());
    const RunOutcome resumed = run({"--continue-installation"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  }
  // A clean run's end: the progress cleared, each node trusted once, each machine created once,
  // the cluster merged into the operator's kubeconfig.
  EXPECT_FALSE(fs::exists(m_layout.state() / "meta.yaml"));
  const std::string known_hosts = testing::read_text(m_layout.state() / "known_hosts");
  EXPECT_EQ(std::count(known_hosts.begin(), known_hosts.end(), '\n'), 3) << known_hosts;
  EXPECT_EQ(tool("ansible-playbook").calls().size(),
            row.first_ends == FirstEnds::Finishes ? 1u : 2u);
  if (row.site == ConcurrentSite::FullInstall) {
    const std::string created = testing::read_text(m_layout.bin() / "terraform.created.jsonl");
    EXPECT_EQ(std::count(created.begin(), created.end(), '\n'), 3) << created;
  }
  EXPECT_THAT(testing::read_text(m_layout.home() / ".kube" / "config"),
              HasSubstr("- name: default-1\n"));
}

const ConcurrentRow k_concurrent_rows[] = {
    {"resume_while_the_playbook_runs", ConcurrentSite::K8sInstallation, "ansible.run", true, 1,
     FirstEnds::Finishes},
    {"five_runs_of_the_configuration_while_the_playbook_runs", ConcurrentSite::K8sInstallation,
     "ansible.run", false, 5, FirstEnds::KilledThenResumed},
    {"a_run_of_the_configuration_while_terraform_applies", ConcurrentSite::FullInstall,
     "terraform.apply.1", false, 1, FirstEnds::Finishes},
};

INSTANTIATE_TEST_SUITE_P(Rows, ConcurrentRuns, ::testing::ValuesIn(k_concurrent_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

// A changed configuration over an installation that failed at the bundle step, in the simulated
// data centre (the stand-ins in record mode), each row in its own process: a change to a
// completed step is refused before anything is saved or called, so the saved installation still
// resumes to its end; a change no completed step covers is taken.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/recorded_since.h"
#include "e2e/harness/site.h"
#include "testing/sshd_fixture.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

enum class RefusalSite { FullInstall, ExistingCluster };

struct RefusalRow {
  const char* name;
  RefusalSite site;
  // The configuration's change (`from` replaced by `to`), given with -c; none: the saved
  // configuration resumed with `args`.
  const char* from;
  const char* to;
  std::vector<std::string> args;
  int exit_code;        // 0: taken
  const char* refusal;  // the failure line's text, when refused
  const char* failed_step;
};

void PrintTo(const RefusalRow& row, std::ostream* out) { *out << row.name; }

constexpr const char* k_refusal_new_registry = "registry-2.e2e.test";

class ChangedConfiguration : public DatacentreTest,
                             public ::testing::WithParamInterface<RefusalRow> {
 protected:
  // The helm scenario of the bundle selection, with the 2nd release's install failing when
  // `failing`.
  void second_install_fails(bool failing) {
    const auto path = tool("helm").program().string() + ".scenario.json";
    if (m_helm.is_null()) m_helm = nlohmann::json::parse(testing::read_text(path));
    nlohmann::json scenario = m_helm;
    if (failing) {
      const nlohmann::json rule = {
          {"args", {"*", "*", "install", "**", "--", "cert-manager"}},
          {"stderr", "Error: INSTALLATION FAILED: context deadline exceeded\n"},
          {"exit", 1}};
      scenario["rules"].insert(scenario["rules"].begin(), rule);
    }
    tool("helm").set_scenario(scenario);
  }

  // How many times terraform created machines and Ansible provisioned them so far.
  std::pair<long, long> provisioning() const {
    const auto calls = recorded_since(timeline(), 0);
    return {std::count(calls.begin(), calls.end(), "terraform apply"),
            std::count(calls.begin(), calls.end(), "ansible-playbook")};
  }

  nlohmann::json m_helm;
};

TEST_P(ChangedConfiguration, IsRefusedBeforeAnythingIsSavedOrTakenWhenNoCompletedStepCoversIt) {
  const RefusalRow& row = GetParam();
  std::string config;
  if (row.site == RefusalSite::FullInstall) {
    ASSERT_NO_FATAL_FAILURE(start_nodes({22, 22, 22}));
    ASSERT_NO_FATAL_FAILURE(start_api_on_first_node());
    config = full_install_config();
  } else {
    ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
    config = existing_cluster_config(ExistingAuth::KubeconfigFile);
  }
  // One bundle of the three (with Platform Core): the same bundle step, fewer releases.
  std::string selection = bundles_selection();
  const std::size_t second = selection.find("    - e5aefe75");
  selection.erase(second, selection.find("cert_manager:") - second);
  config += selection;
  second_install_fails(true);
  const RunOutcome failed = run({"-c", write_config(config)});
  ASSERT_EQ(failed.exit_code, 70) << failed.log;
  const auto provisioned = provisioning();
  const std::string saved_config = testing::read_text(m_layout.state() / "config.yaml");
  const std::string saved_meta = testing::read_text(m_layout.state() / "meta.yaml");
  second_install_fails(false);

  std::vector<std::string> args = row.args;
  if (row.from[0] != '\0') {
    const std::size_t at = config.find(row.from);
    ASSERT_NE(at, std::string::npos) << row.from;
    std::string changed = config;
    changed.replace(at, std::string_view(row.from).size(), row.to);
    const auto path = m_layout.inputs() / "changed.yaml";
    testing::write_text(path, changed);
    args.insert(args.begin(), {"-c", path.string()});
  } else {
    args.insert(args.begin(), "--continue-installation");
  }
  const long long since = monotonic_now();
  const RunOutcome changed = run(args);
  ASSERT_EQ(changed.exit_code, row.exit_code) << changed.log;
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);

  if (row.exit_code == 0) {
    // Taken: the bundle step runs again, its registry login with the new host; the completed
    // steps are skipped.
    EXPECT_THAT(after_run_problems(m_layout, m_secrets, changed, true), ::testing::IsEmpty());
    EXPECT_EQ(sent[1]["name"], "installer.installation_complete");
    const auto calls = recorded_since(timeline(), since);
    EXPECT_THAT(calls,
                ::testing::Contains(fmt::format("helm registry login {}", k_refusal_new_registry)));
    EXPECT_THAT(calls,
                ::testing::Not(::testing::Contains("helm registry login registry.e2e.test")));
    EXPECT_EQ(provisioning(), provisioned);
    EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
    return;
  }

  // Refused: the failure names the step, nothing is called or saved, and the run is reported.
  EXPECT_THAT(changed.log, HasSubstr(fmt::format("Installation failed: {}", row.refusal)));
  EXPECT_THAT(changed.log, HasSubstr("tessaly-installer-cli --continue-installation --state-path"));
  EXPECT_THAT(recorded_since(timeline(), since),
              ::testing::ElementsAre("event installer.installation_failed"));
  EXPECT_EQ(sent[1]["data"]["failed_step"], row.failed_step) << sent[1];
  EXPECT_EQ(testing::read_text(m_layout.state() / "config.yaml"), saved_config);
  EXPECT_EQ(testing::read_text(m_layout.state() / "meta.yaml"), saved_meta);
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, changed, false), ::testing::IsEmpty());

  // The saved configuration still resumes, without repeating a completed step.
  const RunOutcome resumed = run({"--continue-installation"});
  ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
  EXPECT_EQ(provisioning(), provisioned);
  EXPECT_EQ(events().back()["name"], "installer.installation_complete");
  EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
}

const RefusalRow k_refusal_rows[] = {
    {"worker_count",
     RefusalSite::FullInstall,
     "worker_count: 2",
     "worker_count: 3",
     {},
     65,
     "vm provisioning: Executor 'Provision Virtual Machines' already completed in a previous run "
     "but the configuration has changed. Completed steps cannot be re-run automatically. Please "
     "use old values or remove the state directory for fresh installation.",
     "Provision Virtual Machines"},
    {"kube_config_name",
     RefusalSite::ExistingCluster,
     "    name: existing\n",
     "    name: renamed\n",
     {},
     68,
     "kubeconfig setup: Executor 'Kubernetes Credentials Setup' already completed in a previous "
     "run but the configuration has changed.",
     "Kubernetes Credentials Setup"},
    {"harbor_host",
     RefusalSite::FullInstall,
     "",
     "",
     {"--harbor-host", k_refusal_new_registry},
     0,
     "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, ChangedConfiguration, ::testing::ValuesIn(k_refusal_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace tessaly::e2e

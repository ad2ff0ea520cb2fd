// Interruptions of the bundle step in the simulated data centre (an existing cluster, the
// stand-ins in record mode, helm as its model), each row in its own process: the run is stopped
// while helm installs the second release of Platform Core, and the resumed run finishes without
// installing the first one again.
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness/site.h"

namespace tessaly::e2e {
namespace {

using ::testing::HasSubstr;

// The first two releases the bundle step installs, in order.
constexpr const char* k_bundle_first_release = "ingress-nginx";
constexpr const char* k_bundle_second_release = "cert-manager";
constexpr const char* k_bundle_pending_text =
    "another operation (install/upgrade/rollback) is in progress";

class BundleStops : public DatacentreTest {
 public:
  using DatacentreTest::Stop;

 protected:
  void SetUp() override {
    DatacentreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(start_api_on_workstation());
    m_config = write_config(existing_cluster_config(ExistingAuth::KubeconfigFile) +
                            bundles_selection(Bundles::One));
  }

  // The arguments of helm's calls from the `from`-th on that install or upgrade `release`.
  std::vector<nlohmann::json> deployments_of(const std::string& release,
                                             std::size_t from = 0) const {
    const auto calls = tool("helm").calls();
    std::vector<nlohmann::json> found;
    for (std::size_t i = from; i < calls.size(); ++i) {
      const auto argv = calls[i]["argv"].get<std::vector<std::string>>();
      // The release follows "--".
      const auto dashes = std::find(argv.begin(), argv.end(), "--");
      if (argv.size() > 3 && (argv[3] == "install" || argv[3] == "upgrade") &&
          dashes + 1 < argv.end() && *(dashes + 1) == release) {
        found.push_back(calls[i]["argv"]);
      }
    }
    return found;
  }

  // The model's record of `release`: revision and status.
  nlohmann::json release_state(const std::string& release) const {
    for (const auto& held : helm_state("releases.json")) {
      if (held["name"] == release) return {held["revision"], held["status"]};
    }
    return nullptr;
  }

  // The log from the failure line on: the lines that close a failed run.
  static std::string closing_lines(const RunOutcome& outcome) {
    const std::size_t at = outcome.log.rfind("Installation failed: ");
    return at == std::string::npos ? "" : outcome.log.substr(at);
  }

  // Resumes to a clean end: one event, the progress cleared, nothing left behind.
  void resume_to_the_end() {
    const RunOutcome resumed = run({"--continue-installation"});
    ASSERT_EQ(resumed.exit_code, 0) << resumed.log;
    EXPECT_THAT(after_run_problems(m_layout, m_secrets, resumed, true), ::testing::IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(m_layout.state() / "meta.yaml"));
    const auto sent = events();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["name"], "installer.installation_complete");
  }

  std::string m_config;
};

struct BundleStopRow {
  const char* name;
  BundleStops::Stop how;
  int died_by;                  // the signal the stopped installer died by
  const char* second_status;    // the second release's status after the stop
  int second_revision_resumed;  // 2: upgraded by the resumed run; 1: skipped
};

void PrintTo(const BundleStopRow& row, std::ostream* out) { *out << row.name; }

class BundleInterrupt : public BundleStops, public ::testing::WithParamInterface<BundleStopRow> {};

TEST_P(BundleInterrupt, ResumesWithoutReinstallingTheFirstRelease) {
  const BundleStopRow& row = GetParam();
  const Stopped stopped =
      stop_at(fmt::format("helm.install.{}", k_bundle_second_release), row.how, {"-c", m_config});
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  EXPECT_EQ(stopped.outcome.signal, row.died_by) << stopped.outcome.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, stopped.outcome, false),
              ::testing::IsEmpty());
  // An interrupted step records its failure, and the run reports it; a killed run sends nothing.
  const auto sent = events();
  if (row.how == Stop::GroupInterrupt) {
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["name"], "installer.installation_failed");
    EXPECT_EQ(sent[0]["data"]["failed_step"], "Bundle") << sent[0];
  } else {
    EXPECT_TRUE(sent.empty());
  }
  // Saved as the bundle step began: in progress, the cluster's credentials step completed.
  const std::string meta = testing::read_text(m_layout.state() / "meta.yaml");
  EXPECT_THAT(meta, HasSubstr("status: in_progress"));
  EXPECT_EQ(completed_steps(meta), std::vector<std::string>{"kubeconfig"}) << meta;
  EXPECT_EQ(release_state(k_bundle_first_release), nlohmann::json({1, "deployed"}));
  EXPECT_EQ(release_state(k_bundle_second_release), nlohmann::json({1, row.second_status}));
  if (row.how == Stop::GroupInterrupt) {
    // The failure lines and how to resume, though the run then dies by the interrupt.
    const std::string closing = closing_lines(stopped.outcome);
    EXPECT_THAT(closing, HasSubstr(k_bundle_second_release)) << stopped.outcome.log;
    EXPECT_THAT(closing, HasSubstr("tessaly-installer-cli --continue-installation --state-path"));
  }

  const std::size_t before = tool("helm").calls().size();
  ASSERT_NO_FATAL_FAILURE(resume_to_the_end());
  EXPECT_EQ(deployments_of(k_bundle_first_release).size(), 1u);
  const auto resumed = deployments_of(k_bundle_second_release, before);
  if (row.second_revision_resumed == 2) {
    // The failed release is upgraded in place with the values it gets now.
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0][3], "upgrade");
    // The last options, before "--", the release and the chart.
    const std::size_t size = resumed[0].size();
    EXPECT_EQ(resumed[0][size - 5], "--install");
    EXPECT_EQ(resumed[0][size - 4], "--reset-values");
    EXPECT_EQ(resumed[0][size - 3], "--");
  } else {
    EXPECT_EQ(resumed, std::vector<nlohmann::json>{});
  }
  EXPECT_EQ(release_state(k_bundle_second_release),
            nlohmann::json({row.second_revision_resumed, "deployed"}));
}

const BundleStopRow k_bundle_stop_rows[] = {
    // helm gets the stop, marks its release failed, and the resume upgrades it.
    {"group_interrupt", BundleStops::Stop::GroupInterrupt, SIGINT, "failed", 2},
    // helm, orphaned, finishes its release, and the resume leaves it alone.
    {"kill", BundleStops::Stop::Kill, SIGKILL, "deployed", 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, BundleInterrupt, ::testing::ValuesIn(k_bundle_stop_rows),
                         [](const auto& row) { return std::string(row.param.name); });

// A crash leaves the second release pending, which helm refuses to upgrade: the resume fails
// with helm's words until the operator uninstalls it; then the next resume installs it again
// and leaves the first alone.
TEST_F(BundleStops, ACrashLeavesAPendingReleaseTheOperatorUninstalls) {
  const Stopped stopped = stop_at(fmt::format("helm.install.{}", k_bundle_second_release),
                                  Stop::Crash, {"-c", m_config});
  ASSERT_TRUE(stopped.reached) << stopped.outcome.log;
  EXPECT_EQ(stopped.outcome.signal, SIGKILL);
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, stopped.outcome, false),
              ::testing::IsEmpty());
  EXPECT_EQ(release_state(k_bundle_second_release), nlohmann::json({1, "pending-install"}));

  const RunOutcome refused = run({"--continue-installation"});
  ASSERT_EQ(refused.exit_code, 70) << refused.log;
  EXPECT_THAT(closing_lines(refused), HasSubstr(k_bundle_pending_text)) << refused.log;
  EXPECT_THAT(after_run_problems(m_layout, m_secrets, refused, false), ::testing::IsEmpty());
  EXPECT_THAT(testing::read_text(m_layout.state() / "meta.yaml"), HasSubstr("status: failed"));
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["name"], "installer.installation_failed");

  // The operator's repair, with the same helm and the cluster's kubeconfig.
  process::Command uninstall;
  uninstall.program = tool("helm").program().string();
  uninstall.args = {"uninstall", k_bundle_second_release, "--namespace", k_bundle_second_release};
  uninstall.env = {{"KUBECONFIG", (m_layout.inputs() / "cluster.kubeconfig").string()}};
  auto child = process::Child::spawn(uninstall);
  ASSERT_TRUE(child.has_value());
  const auto ended = child->wait();
  ASSERT_TRUE(ended.has_value());
  ASSERT_TRUE(ended->success()) << ended->stderr_text;
  EXPECT_EQ(release_state(k_bundle_second_release), nullptr);

  const std::size_t before = tool("helm").calls().size();
  ASSERT_NO_FATAL_FAILURE(resume_to_the_end());
  EXPECT_EQ(deployments_of(k_bundle_first_release).size(), 1u);
  const auto again = deployments_of(k_bundle_second_release, before);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0][3], "install");
  EXPECT_EQ(release_state(k_bundle_first_release), nlohmann::json({1, "deployed"}));
  EXPECT_EQ(release_state(k_bundle_second_release), nlohmann::json({1, "deployed"}));
}

}  // namespace
}  // namespace tessaly::e2e

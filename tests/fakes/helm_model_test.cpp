// The stand-in's helm model against helm's own behaviour where callers read it: one state through
// a script of calls (logins, repositories, charts, releases), and the release a stopped or killed
// install leaves behind.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process/child.h"
#include "platform/process/run.h"
#include "support/crypto.h"
#include "testing/stand_in.h"
#include "testing/temp_tree.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;

// A stand-in installed as helm with the model, an index with one classic repository, the
// password "secret", and a kubeconfig naming the context "ctx".
class HelmModel : public ::testing::Test {
 protected:
  // Every file the steps name is written here first: the kubeconfig lists only "ctx", so a call
  // with "--kube-context other" fails as an unknown context, and values.json and more.json share
  // the map "a" so the merge can be checked.
  void SetUp() override {
    std::ofstream(m_tree.path() / "kubeconfig") << "contexts:\n- name: ctx\n";
    std::ofstream(m_tree.path() / "values.json") << R"({"a":{"b":1},"c":"x"})";
    std::ofstream(m_tree.path() / "more.json") << R"({"a":{"d":2}})";
    // A file holding JSON null, so an upgrade given it keeps no values and "get values" then
    // prints "null".
    std::ofstream(m_tree.path() / "none.json") << "null";
    // With no "rules" in the scenario, every call falls to the helm model; the chart index offers
    // "web" only at 1.0.0 and 1.1.0 from one repository URL, so any other URL or version fails.
    m_helm.set_scenario(
        {{"model", "helm"},
         {"password_sha256", sha256_hex("secret")},
         {"charts", {{"https://charts.test/stable", {{"web", {"1.0.0", "1.1.0"}}}}}}});
  }

  // HELM_NAMESPACE is removed so a call without "-n" reads the namespace "default"; the second
  // test's install, upgrade and uninstall all rely on that to meet the same release.
  process::Command command(std::vector<std::string> args, std::string input = "") const {
    process::Command helm{.program = m_helm.program().string(), .args = std::move(args)};
    helm.cwd = m_tree.path();
    helm.env = {{"KUBECONFIG", (m_tree.path() / "kubeconfig").string()}};
    helm.env_remove = {"HELM_NAMESPACE"};
    helm.stdin_data = SecretString(std::move(input));
    return helm;
  }

  // A call that cannot start is marked failed, and an empty Outcome is returned so the remaining
  // steps still run and report.
  process::Outcome helm(std::vector<std::string> args, std::string input = "") const {
    auto outcome = process::run(command(std::move(args), std::move(input)));
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(process::Outcome{});
  }

  // Starts `install web` held at its gate (until the hold goes); the running call once it got
  // there.
  process::Child held_install() const {
    // The "reached" marker of an earlier case is deleted first, or the wait below would end at
    // once; the "hold" file is made before the spawn so the install stops at its gate.
    const auto gates = m_tree.path() / "bin" / "gates";
    std::filesystem::create_directories(gates);
    std::filesystem::remove(gates / "helm.install.web.reached");
    std::ofstream(gates / "helm.install.web.hold").flush();
    auto child = process::Child::spawn(
        command({"--kube-context", "ctx", "install", "web", "oci://registry.test/charts/web",
                 "--values", "values.json"}));
    EXPECT_TRUE(child.has_value());
    // Polls for at most 2000 × 5 ms, about ten seconds.
    for (int i = 0; i < 2000 && !std::filesystem::exists(gates / "helm.install.web.reached"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(std::filesystem::exists(gates / "helm.install.web.reached"));
    return std::move(*child);
  }

  // Declared before m_helm because members are built in this order and m_helm is installed under
  // m_tree's path.
  TempTree m_tree{"helm-model"};
  StandIn m_helm = StandIn::install(m_tree.path() / "bin", "helm");
};

// All steps share one state and run in order, so each expects what the steps before it left: the
// second repository add fails only because the first one succeeded.
TEST_F(HelmModel, KeepsRepositoriesAndReleasesAsHelmDoes) {
  struct Step {
    std::vector<std::string> args;
    std::string input;
    int exit_code;
    std::string output;  // in stdout, or in stderr on failure
  };
  // As the installer passes them: the release and the chart after "--".
  const std::vector<std::string> get_values = {"--kube-context", "ctx", "get",  "values", "-n",
                                               "apps",           "-o",  "json", "--",     "web"};
  // The same call with word 3 changed from "values" to "metadata".
  std::vector<std::string> get_metadata = get_values;
  get_metadata[3] = "metadata";
  // Two "--values" files in order: the later one wins where both set the same key.
  const std::vector<std::string> install = {
      "--kube-context", "ctx",      "install",     "--namespace", "apps",      "--version",
      "1.0.0",          "--values", "values.json", "--values",    "more.json", "--wait",
      "--timeout",      "300s",     "--",          "web",         "charts/web"};
  // The wrong password comes first so a failed login is checked before any login is stored; "repo
  // add other" fails because its URL is not in the scenario's chart index.
  const std::vector<Step> steps = {
      {{"registry", "login", "reg.test", "-u", "robot", "--password-stdin"},
       "wrong",
       1,
       "login attempt to https://reg.test/v2/ failed with status: 401 Unauthorized"},
      {{"registry", "login", "--username=robot", "--password-stdin", "--", "reg.test"},
       "secret\n",
       0,
       "Login Succeeded"},
      {{"repo", "list", "--output", "json"}, "", 0, "[]\n"},
      {{"repo", "add", "other", "https://elsewhere.test"},
       "",
       1,
       "is not a valid chart repository"},
      {{"repo", "add", "--", "charts", "https://charts.test/stable"}, "", 0, "has been added"},
      {{"repo", "add", "charts", "https://charts.test/other"}, "", 1, "already exists"},
      {{"repo", "update"},
       "",
       0,
       "Successfully got an update from the \"charts\" chart repository"},
      {{"repo", "list", "-o", "json"},
       "",
       0,
       R"([{"name":"charts","url":"https://charts.test/stable"}])"},
      {{"show", "chart", "charts/web", "--version", "1.1.0"}, "", 0, "version: 1.1.0\n"},
      {{"show", "chart", "charts/web", "--version", "2.0.0"}, "", 1, "matching 2.0.0 not found"},
      {{"show", "chart", "nope/web"}, "", 1, "repo nope not found"},
      // After "--" a word that starts with "-" is a word.
      {{"show", "chart", "--version", "1.1.0", "--", "-x/web"}, "", 1, "repo -x not found"},
      {{"show", "chart", "--", "charts/web"}, "", 0, "version: 1.0.0\n"},
      {get_values, "", 1, "Error: release: not found"},
      {{"--kube-context", "other", "get", "values", "web"},
       "",
       1,
       "Kubernetes cluster unreachable: context \"other\" does not exist"},
      {install, "", 0, "has been installed"},
      // The files' maps merged, later files winning.
      {get_values, "", 0, R"({"a":{"b":1,"d":2},"c":"x"})"},
      {get_metadata, "", 0, R"("namespace":"apps","revision":1,"status":"deployed")"},
      {install, "", 1, "INSTALLATION FAILED: cannot re-use a name that is still in use"},
      {{"--kube-context", "ctx", "upgrade", "web", "charts/web", "-n", "apps", "--version", "1.1.0",
        "--values", "none.json", "--install", "--reset-values"},
       "",
       0,
       "has been upgraded"},
      // No values kept as none: helm stores no empty map.
      {get_values, "", 0, "null\n"},
      {get_metadata, "", 0, R"("revision":2,"status":"deployed","version":"1.1.0")"},
      {{"--kube-context", "ctx", "list", "-A", "-o", "json"}, "", 0, R"("chart":"web-1.1.0")"},
      {{"--kube-context", "ctx", "list", "--bogus"}, "", 1, "unknown flag: --bogus"},
      {{"--kube-context", "ctx", "uninstall", "web", "-n", "apps"}, "", 0, "uninstalled"},
      {{"--kube-context", "ctx", "uninstall", "web", "-n", "apps"},
       "",
       1,
       "Release not loaded: web: release: not found"},
  };
  for (const Step& step : steps) {
    const process::Outcome outcome = helm(step.args, step.input);
    // The printed arguments name the failing step in the test output.
    const std::string args = ::testing::PrintToString(step.args);
    EXPECT_EQ(outcome.exit_code, step.exit_code) << args << outcome.stderr_text;
    // On success the expected text is looked for in stdout, on failure in stderr.
    EXPECT_THAT(step.exit_code == 0 ? outcome.stdout_text : outcome.stderr_text,
                HasSubstr(step.output))
        << args;
  }
  // The login is kept without the password.
  const auto logins =
      nlohmann::json::parse(std::ifstream(m_tree.path() / "bin" / "helm.state" / "registry.json"));
  // The stored hash is of the exact input "secret\n", newline included, while the scenario holds
  // the hash of "secret"; no password text is kept.
  EXPECT_EQ(logins,
            nlohmann::json(
                {{"reg.test", {{"username", "robot"}, {"stdin_sha256", sha256_hex("secret\n")}}}}));
}

// Stopped while pending, the install marks its release failed, which an upgrade takes over;
// killed, it leaves the release pending, which every upgrade refuses until it is uninstalled.
TEST_F(HelmModel, LeavesAStoppedReleaseFailedAndAKilledOnePending) {
  // Neither this upgrade nor the held install passes "-n", so both act on "web" in "default".
  const std::vector<std::string> upgrade = {
      "--kube-context", "ctx",           "upgrade", "web", "oci://registry.test/charts/web",
      "--install",      "--reset-values"};
  const std::vector<std::string> metadata = {
      "--kube-context", "ctx", "get", "metadata", "web", "-o", "json"};
  struct Case {
    int signal;
    std::string status;
    int upgrade_exit;
    std::string upgrade_output;
  };
  // SIGTERM lets the install end itself with exit 1 and the release "failed", which an upgrade
  // takes over; SIGKILL gives no exit code and leaves "pending-install", which the upgrade
  // refuses.
  const std::vector<Case> cases = {
      {SIGTERM, R"("status":"failed")", 0, "has been upgraded"},
      {SIGKILL, R"("status":"pending-install")", 1,
       "UPGRADE FAILED: another operation (install/upgrade/rollback) is in progress"},
  };
  for (const Case& c : cases) {
    process::Child install = held_install();
    ::kill(install.pid(), c.signal);
    // The child is reaped before its release is read, so the metadata shows what the ended call
    // left.
    const auto ended = install.wait();
    // The hold goes only after the child has ended, so the install never got past the gate;
    // held_install makes it again for the next case.
    std::filesystem::remove(m_tree.path() / "bin" / "gates" / "helm.install.web.hold");
    ASSERT_TRUE(ended.has_value());
    // A process ended by a signal reports no exit code, so SIGKILL expects nullopt.
    EXPECT_EQ(ended->exit_code, c.signal == SIGTERM ? std::optional<int>(1) : std::nullopt);
    EXPECT_THAT(helm(metadata).stdout_text, HasSubstr(c.status)) << c.signal;
    const process::Outcome upgraded = helm(upgrade);
    EXPECT_EQ(upgraded.exit_code, c.upgrade_exit) << upgraded.stderr_text;
    EXPECT_THAT(c.upgrade_exit == 0 ? upgraded.stdout_text : upgraded.stderr_text,
                HasSubstr(c.upgrade_output));
    // Removing the release, pending or upgraded, leaves no "web" behind, so the next case starts
    // from a fresh install.
    EXPECT_EQ(helm({"--kube-context", "ctx", "uninstall", "web"}).exit_code, 0);
  }
}

}  // namespace
}  // namespace tessaly::testing

// Operator installation against the stand-in helm and kubectl, for a token cluster (whose tool
// kubeconfigs are temporary files; no API is reached): what each kubectl command gets, how a
// rollout wait that fails, runs out or is stopped ends, and the chart path's repositories.
#include "commons/executors/tasks/product/operator/install_operator.h"

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/context/store/paths.h"
#include "commons/executors/tasks/product/helm/helm_fixture.h"
#include "support/text.h"
#include "testing/log_capture.h"

namespace tessaly::product {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using Words = std::vector<std::string>;

// Signal 0 only probes whether the pid exists. ESRCH means no such process, so this is true only
// once the recorded kubectl process has exited and been reaped. Any other error, such as EPERM,
// counts as still present.
bool process_is_gone(const json& call) {
  return ::kill(call["pid"].get<pid_t>(), 0) != 0 && errno == ESRCH;
}

class InstallOperatorTest : public helm::HelmFixture {
 protected:
  static constexpr const char* k_server = "https://127.0.0.1:6443";

  // PATH must list helm's folder and the kubectl folder, and the state must hold a cluster.
  // Without the cluster, install_operator fails with "Kubernetes cluster not found in context", as
  // ManifestPathFailures shows.
  void SetUp() override {
    HelmFixture::SetUp();
    use_kubectl_dir(kubectl_dir());
    config::KubernetesCluster cluster;
    cluster.name = k_context;  // the tool kubeconfig's context
    // Token auth with k_server, which the ManifestIsApplied test later finds inside each temporary
    // kubeconfig.
    cluster.auth_method.value =
        config::KubernetesAuthMethod::ServiceAccountToken{k_server, SecretString("t")};
    m_ctx.state.kubernetes_cluster = std::move(cluster);
  }

  std::filesystem::path kubectl_dir() const { return root() / "kubectl-bin"; }

  // PATH is helm's folder, then `dir` (none: kubectl is missing).
  void use_kubectl_dir(const std::optional<std::filesystem::path>& dir) const {
    // With no dir, PATH holds only helm's folder, so looking up kubectl fails. The "kubectl
    // missing" and "without kubectl" tests depend on that.
    const std::string path = bin().string() + (dir ? ":" + dir->string() : "");
    ::setenv("PATH", path.c_str(), 1);
  }

  // The kubectl scenario, for the words after "--context C", and a fresh call record.
  void kubectl(std::vector<std::pair<Words, json>> rules) const {
    // Clearing the record means kubectl_calls() sees only calls made after this scenario. The
    // table-driven tests call kubectl() once per case and depend on this reset.
    std::filesystem::remove(kubectl_dir() / "kubectl.calls.jsonl");
    json scenario = {{"record_env", {"KUBECONFIG"}},
                     {"record_env_files", {"KUBECONFIG"}},
                     {"record_arg_files", {6}},
                     {"rules", json::array()}};
    for (auto& [words, fields] : rules) {
      // A rule written as {"rollout"} becomes {"--context", k_context, "rollout"}, so tests only
      // list the words that follow the context.
      words.insert(words.begin(), {"--context", k_context});
      // An empty {} in a test's rule arrives as null and is turned into an object so that "args"
      // can be set on it.
      if (fields.is_null()) fields = json::object();
      fields["args"] = words;
      scenario["rules"].push_back(fields);
    }
    m_kubectl.set_scenario(scenario);
  }
  std::vector<json> kubectl_calls() const { return m_kubectl.calls(); }

  // The argv expected for the rollout wait. The "--" keeps deployment/op from being read as an
  // option.
  static Words rollout_words() {
    return {"--context", k_context,         "rollout", "status",
            "-w",        "--namespace=ops", "--",      "deployment/op"};
  }
  static Words argv_after_program(const json& call) {
    const auto argv = call["argv"].get<Words>();
    return {argv.begin() + 1, argv.end()};
  }

  // Version "1.2.0" and namespace "ops" are what the chart test expects in helm's "--version" and
  // "--namespace" arguments.
  static catalogue::Operator chart_operator(catalogue::ChartLocation location,
                                            std::optional<json> values = std::nullopt) {
    return {"op", "1.2.0", "ops", std::move(values), catalogue::Helm{std::move(location)}};
  }
  static catalogue::Operator manifest_operator(std::string path) {
    return {"op", "1.0.0", "ops", std::nullopt, catalogue::Kubectl{std::move(path)}};
  }
  static catalogue::Repository repository(const std::string& text) {
    return {url::Url::parse(text).value()};
  }

  // helm answers "no such release" to both queries, and installs.
  static std::vector<json> fresh_release() {
    // Both queries fail with "release: not found" and exit 1. The code under test takes that to
    // mean the release is absent, so the next helm call is install.
    const json missing = {{"stderr", "Error: release: not found\n"}, {"exit", 1}};
    return {rule({"get", "values", "**", "--", "op"}, missing),
            rule({"get", "metadata", "**", "--", "op"}, missing),
            rule({"install", "**", "--", "op"})};
  }

  // A default std::stop_token has no stop state, so unless a test passes one, the install can
  // never be interrupted.
  Result<void> install(const catalogue::Operator& op, helm::ChartDeploySettings chosen = settings(),
                       std::stop_token stop = {}) {
    return install_operator(op, m_ctx, std::move(stop), chosen);
  }

  // Declared before m_ctx, so it is built first. Its constructor already needs root() from the
  // base fixture.
  testing::StandIn m_kubectl = testing::StandIn::install(kubectl_dir(), "kubectl");
  InstallContext m_ctx{config::Config{}, StateDir(std::string())};
};

TEST_F(InstallOperatorTest, ManifestIsAppliedThenTheRolloutIsAwaitedEachWithItsOwnKubeconfig) {
  // A path that is not UTF-8 reaches kubectl with its own bytes.
  const auto manifest = root() / "manifests\xFF" / "op.yaml";
  std::filesystem::create_directories(manifest.parent_path());
  std::ofstream(manifest) << "kind: Deployment\n";
  kubectl({{{"apply"}, {{"stdout", "deployment.apps/op serverside-applied\n"}}},
           {{"rollout"}, {{"stdout", "deployment \"op\" successfully rolled out\n"}}}});
  tessaly::test::LogCapture log;
  log::set_filter("trace");
  ASSERT_TRUE(install(manifest_operator(manifest.string())).has_value());

  const auto calls = kubectl_calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string shown = utf8_lossy(manifest.string());
  EXPECT_EQ(argv_after_program(calls[0]),
            (Words{"--context", k_context, "apply", "--server-side", "-f", shown}));
  // This content comes from record_arg_files: the file named at argv[6], the path after "-f".
  EXPECT_EQ(calls[0]["files"][shown]["content"], "kind: Deployment\n");
  EXPECT_EQ(argv_after_program(calls[1]), rollout_words());
  // Every call must get a mode-600 kubeconfig under tmp() that names the server. With two calls
  // and two distinct paths, each command wrote its own file. tmp_is_empty() then shows both files
  // were removed.
  std::set<std::string> kubeconfigs;
  for (const auto& call : calls) {
    const auto path = call["env"]["KUBECONFIG"].get<std::string>();
    kubeconfigs.insert(path);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), tmp());
    EXPECT_EQ(call["files"][path]["mode"], "600");
    EXPECT_THAT(call["files"][path]["content"].get<std::string>(), HasSubstr(k_server));
    // kubectl's stdin is /dev/null, so a command can never wait on the test's input.
    EXPECT_EQ(call["stdin_link"], "/dev/null");
  }
  EXPECT_EQ(kubeconfigs.size(), 2u) << "each command gets a kubeconfig of its own";
  EXPECT_TRUE(tmp_is_empty());

  // The trace filter lets DEBUG and TRACE lines be checked for leaked command words too. Only the
  // INFO and WARN lines are compared exactly.
  std::vector<std::string> said;
  for (const auto& line : log.lines()) {
    if (!line.starts_with("DEBUG") && !line.starts_with("TRACE")) said.push_back(line);
    EXPECT_THAT(line, Not(HasSubstr("--server-side"))) << "command lines are never logged";
    EXPECT_THAT(line, Not(HasSubstr("deployment/op")));
  }
  EXPECT_EQ(said, (Words{"INFO Applying operator manifest via kubectl: " + shown,
                         "INFO Successfully applied operator manifest via kubectl",
                         "INFO Waiting for deployment 'op' to be ready in namespace 'ops'...",
                         "INFO Deployment 'op' is ready in namespace 'ops'"}));
  // The DEBUG line names only the binary path before "with args", and it appears once per command,
  // so twice here.
  EXPECT_EQ(
      log.count_exact("DEBUG Executing: " + (kubectl_dir() / "kubectl").string() + " with args"),
      2u);
}

TEST_F(InstallOperatorTest, RolloutThatFailsOrRunsOutIsOnlyAWarning) {
  struct Case {
    std::string what;
    json rollout;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"exit 1",
       {{"stderr", "error: deployments.apps \"op\" not found"}, {"exit", 1}},
       "WARN Deployment 'op' rollout status check failed: error: deployments.apps \"op\" not "
       "found"},
      {"hang",
       {{"hang", true}},
       "WARN Deployment 'op' rollout status check failed: kubectl did not finish within 1 seconds"},
  };
  auto short_rollout = settings();
  // A one-second limit makes the "hang" case end quickly with the "did not finish within 1
  // seconds" text.
  short_rollout.rollout_limit = std::chrono::seconds(1);
  // Each case resets the kubectl scenario and call record. Apply always succeeds, so only the
  // rollout's outcome differs.
  for (const auto& c : cases) {
    kubectl({{{"apply"}, {}}, {{"rollout"}, c.rollout}});
    tessaly::test::LogCapture log;
    EXPECT_TRUE(install(manifest_operator("op.yaml"), short_rollout).has_value()) << c.what;
    EXPECT_EQ(log.count_exact(c.warning), 1u) << c.what;
    EXPECT_EQ(log.count("INFO Deployment 'op' is ready"), 0u) << c.what;
    const auto calls = kubectl_calls();
    ASSERT_EQ(calls.size(), 2u) << c.what;
    // The rollout process must not outlive the install, even when it hung past the limit.
    EXPECT_TRUE(process_is_gone(calls[1])) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
  }
}

TEST_F(InstallOperatorTest, ManifestPathFailures) {
  const auto broken = root() / "broken";
  std::filesystem::create_directories(broken);
  // The script is executable and found in PATH, but its interpreter does not exist. exec then
  // fails with ENOENT, which gives the "os error 2" text below.
  std::ofstream(broken / "kubectl") << "#!/nonexistent\n";
  std::filesystem::permissions(broken / "kubectl", std::filesystem::perms::owner_all);
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string error;
    std::size_t kubectl_calls;
  };
  const std::vector<Case> cases = {
      {"no cluster", [&] { m_ctx.state.kubernetes_cluster.reset(); },
       "Kubernetes cluster not found in context", 0},
      {"kubectl missing", [&] { use_kubectl_dir(std::nullopt); },
       "kubectl binary not found in PATH: no executable file named 'kubectl' in any directory of "
       "PATH",
       0},
      {"kubectl cannot start", [&] { use_kubectl_dir(broken); },
       "Failed to execute kubectl apply: No such file or directory (os error 2)", 0},
      {"apply fails", [] {}, "kubectl apply failed: error: boom\n", 1},
  };
  for (const auto& c : cases) {
    // Each case may change the cluster or PATH. Both are put back at the end of the loop so the
    // next case starts from the fixture's setup.
    const auto cluster = m_ctx.state.kubernetes_cluster;
    // Apply is set to fail here, but only the last case gets that far. The other cases fail before
    // kubectl runs, which the expected call counts of 0 confirm.
    kubectl({{{"apply"}, {{"stderr", "error: boom\n"}, {"exit", 1}}}, {{"rollout"}, {}}});
    c.arrange();
    const auto installed = install(manifest_operator("op.yaml"));
    ASSERT_FALSE(installed.has_value()) << c.what;
    EXPECT_EQ(installed.error().chain(), c.error) << c.what;
    // For "apply fails", the one call is the apply, so a failed apply never goes on to a rollout
    // wait.
    EXPECT_EQ(kubectl_calls().size(), c.kubectl_calls) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
    m_ctx.state.kubernetes_cluster = cluster;
    use_kubectl_dir(kubectl_dir());
  }
}

// An operator whose texts helm or kubectl would read as options is refused before either runs;
// so is a kube context that starts with "-".
TEST_F(InstallOperatorTest, RefusesHostileValuesBeforeAnyToolRuns) {
  struct Case {
    std::string what;
    catalogue::Operator op;
    std::function<void()> arrange;
    std::string error;
  };
  auto named = manifest_operator("op.yaml");
  named.name = "--post-renderer=/bin/true";
  auto versioned = chart_operator(repository("https://charts.test/"));
  versioned.version = "--devel";
  // A copy of the fixture's cluster that uses kubeconfig-file auth with context "-ctx". Only the
  // last case installs it, through arrange.
  auto dashed_context = m_ctx.state.kubernetes_cluster;
  dashed_context->auth_method.value =
      config::KubernetesAuthMethod::KubeconfigFile{kubeconfig(), "-ctx", nullptr};
  const std::vector<Case> cases = {
      {"a release name like an option", named, [] {},
       "Operator \"--post-renderer=/bin/true\" has an unusable release name "
       "\"--post-renderer=/bin/true\": a release name is 1-53 lower-case letters, digits and "
       "\"-\", starting and ending with a letter or digit"},
      {"a version like an option", versioned, [] {},
       "Operator \"op\" has an unusable version \"--devel\": it starts with \"-\", which helm "
       "would read as an option"},
      {"a manifest path like an option", manifest_operator("-f"), [] {},
       "Operator \"op\" has an unusable manifest path \"-f\": it starts with \"-\", which "
       "kubectl would read as an option"},
      {"a context like an option", manifest_operator("op.yaml"),
       [&] { m_ctx.state.kubernetes_cluster = dashed_context; },
       "Invalid kubeconfig: the context \"-ctx\" starts with \"-\", which helm and kubectl "
       "would read as an option"},
  };
  for (const auto& c : cases) {
    const auto cluster = m_ctx.state.kubernetes_cluster;
    // Catch-all rules for both tools would record any call at all. The empty call lists checked
    // below therefore show the refusal came before either tool started.
    scenario({rule({})});
    kubectl({{{}, {}}});
    c.arrange();
    const auto installed = install(c.op);
    ASSERT_FALSE(installed.has_value()) << c.what;
    // message() is the top error only, while chain() would include causes.
    EXPECT_EQ(installed.error().message(), c.error) << c.what;
    EXPECT_TRUE(calls().empty()) << c.what;
    EXPECT_TRUE(kubectl_calls().empty()) << c.what;
    m_ctx.state.kubernetes_cluster = cluster;
  }
}

TEST_F(InstallOperatorTest, ChartPathUsesAListedRepositoryOrAddsTheMissingOne) {
  struct Case {
    std::string what;
    catalogue::ChartLocation location;
    std::optional<json> values;
    std::string listed;
    // The helm calls expected between "repo list" and the final install.
    std::vector<Words> repository_calls;  // after the listing
    std::string reference;
  };
  // "not listed" adds the repository under the name "charts-test" and then updates. "listed twice"
  // uses the later entry, "mine", with no add. A listed URL without the trailing slash is treated
  // as not listed. An oci location is passed to install as is, with no repository calls.
  const std::string url = "https://charts.test/";
  const std::vector<Case> cases = {
      {"not listed",
       repository(url),
       std::nullopt,
       "[]\n",
       {{"repo", "add", "--", "charts-test", url}, {"repo", "update"}},
       "charts-test/op"},
      {"listed twice: the later name",
       repository(url),
       json{{"a", 1}},
       R"([{"name":"old","url":"https://charts.test/"},{"name":"mine","url":"https://charts.test/"}])",
       {},
       "mine/op"},
      {"listed without the trailing slash",
       repository(url),
       std::nullopt,
       R"([{"name":"mine","url":"https://charts.test"}])",
       {{"repo", "add", "--", "charts-test", url}, {"repo", "update"}},
       "charts-test/op"},
      {"oci",
       catalogue::Uri{url::Url::parse("oci://reg.test/charts/op").value()},
       std::nullopt,
       "[]\n",
       {},
       "oci://reg.test/charts/op"},
  };
  for (const auto& c : cases) {
    auto rules = fresh_release();
    // The listing returns the case's JSON. The catch-all {"repo"} rule answers add and update with
    // success.
    rules.push_back(rule({"repo", "list", "--output", "json"}, {{"stdout", c.listed}}));
    rules.push_back(rule({"repo"}));
    scenario(rules);
    kubectl({{{"rollout"}, {}}});
    ASSERT_TRUE(install(chart_operator(c.location, c.values)).has_value()) << c.what;

    const auto recorded = calls();
    // Four fixed calls: the listing, the two release queries and the install. For "not listed"
    // that makes 4 + 2 = 6.
    ASSERT_EQ(recorded.size(), 4 + c.repository_calls.size()) << c.what;
    EXPECT_EQ(words(recorded[0]), (Words{"repo", "list", "--output", "json"})) << c.what;
    for (std::size_t i = 0; i < c.repository_calls.size(); ++i) {
      EXPECT_EQ(words(recorded[1 + i]), c.repository_calls[i]) << c.what;
    }
    const auto install_call = recorded.back();
    const auto args = words(install_call);
    // args[7] is the path of a temporary values file whose name is not known in advance. The
    // expected vector takes it from the actual call, and only the file's content is checked.
    ASSERT_EQ(args.size(), 14u) << c.what;
    const Words expected = {"install",   "--namespace", "ops",      "--create-namespace",
                            "--version", "1.2.0",       "--values", args[7],
                            "--wait",    "--timeout",   "300s",     "--",
                            "op",        c.reference};
    EXPECT_EQ(args, expected) << c.what;
    // With no values the file holds the JSON text "null". With {"a":1} it holds the dump of that
    // object.
    EXPECT_EQ(install_call["files"][args[7]]["content"],
              c.values ? c.values->dump() : std::string("null"))
        << c.what;
    // After helm's --wait there is still exactly one kubectl rollout wait.
    ASSERT_EQ(kubectl_calls().size(), 1u) << c.what;
    EXPECT_EQ(argv_after_program(kubectl_calls()[0]), rollout_words()) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
  }
}

TEST_F(InstallOperatorTest, UnchangedReleaseStillWaitsForTheRollout) {
  // The metadata names chart op at version 1.2.0, deployed in ops. "get values" answers null,
  // which matches an operator without values. The code under test therefore neither installs nor
  // upgrades, yet still runs the rollout wait.
  const json metadata = {{"name", "op"},        {"chart", "op"},      {"version", "1.2.0"},
                         {"appVersion", "1"},   {"namespace", "ops"}, {"revision", 1},
                         {"status", "deployed"}};
  scenario({rule({"repo", "list"}, {{"stdout", "[]"}}),
            rule({"get", "values", "**", "--", "op"}, {{"stdout", "null\n"}}),
            rule({"get", "metadata", "**", "--", "op"}, {{"stdout", metadata.dump()}})});
  kubectl({{{"rollout"}, {}}});
  const catalogue::Operator op =
      chart_operator(catalogue::Local{(root() / "charts" / "op").string()});
  ASSERT_TRUE(install(op).has_value());
  // Three calls: the listing and the two release queries.
  EXPECT_EQ(calls().size(), 3u) << "no install, no upgrade";
  ASSERT_EQ(kubectl_calls().size(), 1u);
  EXPECT_EQ(argv_after_program(kubectl_calls()[0]), rollout_words());
}

TEST_F(InstallOperatorTest, ChartPathWithoutKubectlInstallsThenFails) {
  auto rules = fresh_release();
  rules.push_back(rule({"repo", "list"}, {{"stdout", "[]"}}));
  scenario(rules);
  // Only helm is left on PATH, so kubectl is looked up only after helm install has already run.
  use_kubectl_dir(std::nullopt);
  const auto installed =
      install(chart_operator(catalogue::Uri{url::Url::parse("oci://reg.test/op").value()}));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message(), "kubectl binary not found in PATH");
  const auto recorded = calls();
  // The fourth call is the install, so the release may exist even though the result is an error.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(words(recorded[3])[0], "install");
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(InstallOperatorTest, StopEndsAHangingRolloutWait) {
  kubectl({{{"apply"}, {}}, {{"rollout"}, {{"hang", true}}}});
  std::stop_source stop;
  std::jthread stopper([&] {
    m_kubectl.wait_for_calls(2);
    stop.request_stop();
  });
  auto bounded = settings();
  bounded.rollout_limit = std::chrono::seconds(30);  // a stop that is not heeded shows as success
  const auto installed = install(manifest_operator("op.yaml"), bounded, stop.get_token());
  ASSERT_FALSE(installed.has_value());
  // The rollout process must have been killed and the temporary kubeconfigs removed after the
  // interruption.
  EXPECT_EQ(installed.error().chain(), "Interrupted while kubectl rollout status was running");
  ASSERT_EQ(kubectl_calls().size(), 2u);
  EXPECT_TRUE(process_is_gone(kubectl_calls()[1]));
  EXPECT_TRUE(tmp_is_empty());

  // A stop that came first starts nothing.
  kubectl({{{"apply"}, {}}});
  EXPECT_EQ(install(manifest_operator("op.yaml"), bounded, stop.get_token()).error().chain(),
            "Interrupted before kubectl apply was started");
  EXPECT_EQ(kubectl_calls().size(), 0u);
}

}  // namespace
}  // namespace tessaly::product

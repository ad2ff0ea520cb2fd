// The Helm client against the stand-in helm: how every run is started, the registry login, the
// repositories and the chart checks.
#include "commons/executors/tasks/product/helm/helm_client.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/executors/tasks/product/helm/chart_checks.h"
#include "commons/executors/tasks/product/helm/helm_fixture.h"
#include "testing/log_capture.h"

namespace tessaly::helm {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Words = std::vector<std::string>;

// Each test gets the fixture's own tree, PATH set to only its bin directory and TMPDIR set to its
// tmp directory, so every test starts with an empty call record and can check that nothing is left
// in tmp.
class HelmClientTest : public HelmFixture {};

// Signal 0 delivers nothing and only checks the pid. Failing with ESRCH means no process with that
// pid exists. A process that has exited but has not yet been reaped still answers, so this holds
// only once the process is fully gone.
bool process_is_gone(const nlohmann::json& call) {
  return ::kill(call["pid"].get<pid_t>(), 0) != 0 && errno == ESRCH;
}

TEST_F(HelmClientTest, StartsHelmWithContextKubeconfigAndNoStdinAndLogsOnlyThePath) {
  // The rules match on leading words: the bare "show" rule also answers "show chart r/c", and it
  // fails with exit 1 and "boom\n" on stderr.
  scenario({rule({"repo", "list"}, {{"stdout", "[]\n"}}),
            rule({"show"}, {{"stderr", "boom\n"}, {"exit", 1}})});
  test::LogCapture log;
  log::set_filter("trace");
  const HelmClient helm = client();
  // list_repositories appends "--output json" to the call, as the recorded words show, and reads
  // the printed "[]\n" as an empty list.
  EXPECT_EQ(helm.list_repositories(), std::vector<HelmRepo>{});
  // A non-zero exit turns helm's stderr into the error text unchanged, including its trailing
  // newline.
  EXPECT_EQ(helm.run({"show", "chart", "r/c"}).error(), HelmError::command_failed("boom\n"));

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(words(recorded[0]), (Words{"repo", "list", "--output", "json"}));
  // For a kubeconfig-file cluster, KUBECONFIG is the fixture's file itself, not a copy: the
  // recorded content is exactly what SetUp wrote there.
  EXPECT_EQ(recorded[0]["env"]["KUBECONFIG"], kubeconfig().string());
  EXPECT_EQ(recorded[0]["files"][kubeconfig().string()]["content"], "apiVersion: v1\n");
  // helm's standard input is /dev/null, so any read it tries ends at once instead of waiting on
  // the test's input.
  EXPECT_EQ(recorded[0]["stdin_link"], "/dev/null");
  // The logged program is the full path found on PATH, not the bare name "helm".
  const std::string executing = "DEBUG Executing: " + (bin() / "helm").string() + " with args";
  // One "Executing" line is logged per run, for the failed run as well as the successful one.
  EXPECT_EQ(log.count_exact(executing), 2u);
  EXPECT_EQ(log.count("DEBUG Found 0 Helm repository(ies)"), 1u);
  // Even at trace level no line contains the words of the call, although the program path is
  // logged.
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, Not(HasSubstr("repo list"))) << "arguments are never logged";
  }
}

TEST_F(HelmClientTest, CreationAndStartFailures) {
  test::LogCapture log;
  log::set_filter("trace");
  // No kubeconfig for helm: Other with the cluster error's text, nothing logged.
  auto unreadable = kubeconfig_cluster();
  // The kubeconfig path points to a file that does not exist, so creation fails before anything is
  // logged.
  unreadable.auth_method.value =
      config::KubernetesAuthMethod::KubeconfigFile{root() / "absent", std::nullopt, nullptr};
  EXPECT_EQ(HelmClient::create(unreadable).error(), HelmError::other("Kubeconfig error"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{});

  // A token cluster: the client holds the temporary kubeconfig written for it until it is gone.
  config::KubernetesCluster token;
  token.name = "c";
  // A token cluster has no kubeconfig file of its own, so create writes a temporary one under
  // TMPDIR.
  token.auth_method.value = config::KubernetesAuthMethod::ServiceAccountToken{
      "https://127.0.0.1:6443", SecretString("t")};
  {
    const HelmClient helm = HelmClient::create(token).value();
    EXPECT_EQ(helm.kube_context(), "c");
    EXPECT_EQ(std::filesystem::path(helm.kubeconfig_path()).parent_path(), tmp());
    EXPECT_TRUE(std::filesystem::exists(helm.kubeconfig_path()));
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));

  // No helm on PATH: NotFound, and the temporary kubeconfig written for it is gone.
  std::filesystem::create_directories(root() / "empty");
  use_path(root() / "empty");
  // This is only the prefix of the temporary file's name, so it is matched with count, not
  // count_exact. One such line already exists from the block above.
  const std::string written =
      "DEBUG Created temporary kubeconfig at: " + (tmp() / "tessaly-kubeconfig-").string();
  EXPECT_EQ(log.count(written), 1u);
  // The temporary kubeconfig is written before helm is looked up on PATH, so the count rises to
  // two. The file is still removed when the lookup fails, as the empty tmp shows.
  EXPECT_EQ(HelmClient::create(token).error(),
            HelmError::not_found("Helm binary not found in PATH"));
  EXPECT_EQ(log.count(written), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp()));

  // A helm that cannot be executed: the start failure names the system's error.
  const auto broken = root() / "broken";
  std::filesystem::create_directories(broken);
  // The script names an interpreter that does not exist, so exec fails with ENOENT. The client
  // reports that as a command failure carrying the system's message and error number.
  std::ofstream(broken / "helm") << "#!/nonexistent\n";
  // The file must be executable; otherwise the start would fail for permissions rather than for
  // the missing interpreter.
  std::filesystem::permissions(broken / "helm", std::filesystem::perms::owner_all);
  use_path(broken);
  EXPECT_EQ(client().run({"version"}).error(),
            HelmError::command_failed(
                "Failed to execute helm command: No such file or directory (os error 2)"));
}

// The directory name contains a byte that is not valid UTF-8.
TEST_F(HelmClientTest, RunsFromADirectoryWhoseNameIsNotUtf8) {
  const auto odd = root() / "bin\xFF";
  // A second helm, with its own scenario and call record, is installed in that directory and is
  // the only one on PATH.
  const auto helm_odd = testing::StandIn::install(odd, "helm");
  helm_odd.set_scenario({{"rules", {rule({"version"}, {{"stdout", "v4\n"}})}}});
  use_path(odd);
  test::LogCapture log;
  log::set_filter("debug");
  // The run succeeds, so the path reaches the system as its raw bytes.
  EXPECT_EQ(client().run({"version"}), "v4\n");
  EXPECT_EQ(helm_odd.calls().size(), 1u);
  // The log does not copy the raw bytes: the lone byte appears in the expected text as a
  // three-byte sequence.
  EXPECT_EQ(
      log.count_exact("DEBUG Executing: " + root().string() + "/bin\xEF\xBF\xBD/helm with args"),
      1u);
}

TEST_F(HelmClientTest, LoginPassesThePasswordOnStdinOnly) {
  const std::string marker = "pw-marker-61f0";
  struct Case {
    std::string user;
    std::string password;
  };
  // The cases are a normal login, an empty user (still passed as a bare "--username=") and an
  // empty password (which gives empty stdin).
  for (const auto& c : {Case{"robot", marker}, Case{"", marker}, Case{"robot", ""}}) {
    // With read_stdin set, the installed helm records what arrived on its standard input.
    scenario(
        {rule({"registry", "login"}, {{"read_stdin", true}, {"stdout", "Login Succeeded\n"}})});
    test::LogCapture log;
    log::set_filter("trace");
    ASSERT_TRUE(client().registry_login("reg.test", c.user, SecretString(c.password)).has_value());
    const auto recorded = calls();
    ASSERT_EQ(recorded.size(), 1u);
    // Joining the user with "=" keeps an empty or odd name as one argument, and "--" ends the
    // options before the host.
    EXPECT_EQ(words(recorded[0]), (Words{"registry", "login", "--username=" + c.user,
                                         "--password-stdin", "--", "reg.test"}));
    EXPECT_EQ(recorded[0]["stdin"], c.password);
    // The password is absent from the child's environment and from every log line; it travels only
    // on stdin.
    EXPECT_THAT(recorded[0]["env"].dump(), Not(HasSubstr(marker)));
    EXPECT_EQ(log.count_exact("INFO Logging into OCI registry: reg.test"), 1u);
    EXPECT_EQ(log.count_exact("INFO ✓ Successfully logged into OCI registry: reg.test"), 1u);
    for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr(marker)));
  }

  // A refused login is reported with the host prefixed to helm's stderr.
  scenario({rule({"registry", "login"}, {{"stderr", "denied\n"}, {"exit", 1}})});
  EXPECT_EQ(client().registry_login("reg.test", "u", SecretString("p")).error(),
            HelmError::command_failed("Failed to login to OCI registry 'reg.test': denied\n"));

  // A login that hangs is stopped at its limit, its process gone.
  scenario({rule({"registry", "login"}, {{"hang", true}})});
  auto short_login = settings();
  // With a one-second login limit the hanging run is stopped. By the time the error returns, its
  // process no longer exists.
  short_login.login_limit = std::chrono::seconds(1);
  EXPECT_EQ(
      client(short_login).registry_login("reg.test", "u", SecretString("p")).error(),
      HelmError::command_failed("Failed to login to OCI registry 'reg.test' after 1 seconds"));
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_TRUE(process_is_gone(calls()[0]));
}

TEST_F(HelmClientTest, AddingARepositoryUpdatesOnlyAfterASuccessfulAdd) {
  // The rule for "bad" is listed first, and it, not the general add rule, answered that add, as
  // the expected failure shows.
  scenario({rule({"repo", "add", "--", "bad"}, {{"stderr", "Error: 404\n"}, {"exit", 1}}),
            rule({"repo", "add"}), rule({"repo", "update"})});
  const HelmClient helm = client();
  EXPECT_EQ(helm.add_repository("bad", "https://bad.test/").error(),
            HelmError::command_failed(
                "Failed to add Helm repository 'bad' from 'https://bad.test/': Error: 404\n"));
  // A failed add runs no "repo update".
  EXPECT_EQ(calls().size(), 1u);
  ASSERT_TRUE(helm.add_repository("good", "https://good.test/").has_value());
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 3u);
  // The name and URL follow "--", and only after a successful add does "repo update" run.
  EXPECT_EQ(words(recorded[1]), (Words{"repo", "add", "--", "good", "https://good.test/"}));
  EXPECT_EQ(words(recorded[2]), (Words{"repo", "update"}));
}

// A value from outside that starts with "-" never reaches helm, whichever operation takes it; a
// context that does is refused when the client is made.
TEST_F(HelmClientTest, RefusesValuesThatStartWithADashBeforeHelmRuns) {
  // An empty rule answers any call. A value that slipped through would succeed and show up only in
  // the call record, which is why the record is checked for emptiness at the end.
  scenario({rule({})});
  const HelmClient helm = client();
  const auto refusal = [](std::string what) {
    return "Refusing to pass the " + what +
           " to helm: it starts with \"-\", which helm would read as an option";
  };
  struct Case {
    std::string what;
    std::function<HelmResult<void>()> call;
    std::string error;
  };
  // The query methods return values, so this keeps only their error and lets every case share one
  // result type.
  const auto ran = [](auto result) -> HelmResult<void> {
    if (!result) return tl::unexpected(result.error());
    return {};
  };
  // Each error is the operation's own prefix followed by the refusal for the exact value. A chart
  // check refuses the combined reference, for example "-r/c", when only the repository is dashed.
  const std::vector<Case> cases = {
      {"registry host",
       [&] { return helm.registry_login("--registry-config=/x", "u", SecretString("p")); },
       "Failed to login to OCI registry '--registry-config=/x': " +
           refusal("registry host \"--registry-config=/x\"")},
      {"repository name", [&] { return helm.add_repository("-r", "https://r.test/"); },
       "Failed to add Helm repository '-r' from 'https://r.test/': " +
           refusal("repository name \"-r\"")},
      {"repository in a chart check", [&] { return helm.chart_exists("-r", "c", "1.0.0"); },
       "Failed to check if chart '-r/c' exists in repository '-r': " +
           refusal("chart reference \"-r/c\"")},
      {"version in a chart check", [&] { return helm.chart_exists("r", "c", "--devel"); },
       "Failed to check if chart 'r/c' exists in repository 'r': " +
           refusal("version \"--devel\"")},
      {"local chart path", [&] { return helm.build_local_dependencies("-C"); },
       "Failed to build dependencies for chart at '-C': " + refusal("chart path \"-C\"")},
      {"release of a query", [&] { return ran(helm.get_release_values("-a", "ns")); },
       "Failed to get values for release '-a' in namespace 'ns': " +
           refusal("release name \"-a\"")},
      {"namespace of a query", [&] { return ran(helm.get_release_metadata("web", "-n")); },
       "Failed to get metadata for release 'web' in namespace '-n': " +
           refusal("namespace \"-n\"")},
  };
  for (const auto& c : cases) {
    const auto result = c.call();
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().text(), c.error) << c.what;
  }
  EXPECT_TRUE(calls().empty());

  // A dashed context in the kubeconfig file is refused by create itself, before any client exists.
  auto dashed = kubeconfig_cluster();
  dashed.auth_method.value =
      config::KubernetesAuthMethod::KubeconfigFile{kubeconfig(), "--kubeconfig=/x", nullptr};
  const auto created = HelmClient::create(dashed, settings());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error(), HelmError::other("Invalid kubeconfig: the context "
                                              "\"--kubeconfig=/x\" starts with \"-\", which "
                                              "helm and kubectl would read as an option"));
}

// The URL must parse. The version is fixed at 1.0.0 so that every check passes "--version 1.0.0".
HelmReleaseSpec chart_in(std::string name, std::string_view url) {
  HelmReleaseSpec spec{.name = std::move(name),
                       .location = RepositoryChart{url::Url::parse(url).value()}};
  spec.version = "1.0.0";
  return spec;
}

// The most calls that ran at one time, from their recorded start and end.
std::size_t most_at_once(const std::vector<nlohmann::json>& recorded) {
  std::size_t most = 0;
  for (const auto& call : recorded) {
    const auto t = call["start"].get<long long>();
    std::size_t running = 0;
    for (const auto& other : recorded) {
      // For each start time t, this counts the calls with start <= t < end. For example, with
      // calls [0,5), [1,3) and [4,6), t=1 counts 2 and t=4 counts 2, so the most is 2. The peak
      // always falls at some call's start, so checking only start times is enough.
      running += other["start"].get<long long>() <= t && t < other["end"].get<long long>();
    }
    most = std::max(most, running);
  }
  return most;
}

TEST_F(HelmClientTest, ChartChecksRunTogetherAtMostEightAndReportTheFirstFailureInChartOrder) {
  // The map is keyed by the URL text and names the repository "main". That name, not one derived
  // from the URL, goes into the references.
  const RepositoryMap repositories = {{"https://charts.test/", {"main", "https://charts.test/"}}};
  std::vector<HelmReleaseSpec> charts;
  for (int i = 0; i < 10; ++i)
    charts.push_back(chart_in("c" + std::to_string(i), "https://charts.test/"));
  // Not looked up in any repository: no helm run.
  charts.push_back(HelmReleaseSpec{
      .name = "oci", .location = UriChart{url::Url::parse("oci://r.test/x").value()}});
  charts.push_back(HelmReleaseSpec{.name = "local", .location = LocalChart{"charts/x"}});
  // Each check takes 500 ms, so the checks overlap and the timestamps can show concurrency.
  scenario({rule({"show", "chart"}, {{"delay_ms", 500}})});
  ASSERT_TRUE(check_charts(charts, repositories, client()).has_value());
  auto recorded = calls();
  // Ten calls: the OCI and local charts ran nothing.
  ASSERT_EQ(recorded.size(), 10u);
  // Never more than eight at once; on a loaded machine a check may end before the eighth starts,
  // so "exactly eight" would be a timing assertion.
  EXPECT_LE(most_at_once(recorded), 8u);
  // At least two calls overlapped, so the checks do run together.
  EXPECT_GE(most_at_once(recorded), 2u);
  for (const auto& call : recorded) {
    EXPECT_THAT(words(call), ::testing::ElementsAre("show", "chart", "--version", "1.0.0", "--",
                                                    ::testing::StartsWith("main/c")));
  }

  // The second and third fail: the second's error, after every check has ended.
  charts.erase(charts.begin() + 3, charts.end());
  // "**" stands for the options between "chart" and "--". c1 and c2 fail, c0 succeeds, and all
  // three take 500 ms.
  scenario({rule({"show", "chart", "**", "--", "main/c1"},
                 {{"stderr", "Error: no c1\n"}, {"exit", 1}, {"delay_ms", 500}}),
            rule({"show", "chart", "**", "--", "main/c2"},
                 {{"stderr", "Error: no c2\n"}, {"exit", 1}, {"delay_ms", 500}}),
            rule({"show", "chart"}, {{"delay_ms", 500}})});
  const auto failed = check_charts(charts, repositories, client());
  ASSERT_FALSE(failed.has_value());
  // c1's error is reported because it comes first in chart order, whichever check ends first. It
  // arrives wrapped in the per-chart message around the chart_exists message.
  EXPECT_EQ(failed.error().chain(),
            "Failed to verify if chart 'c1' (version: 1.0.0) exists in repository 'main': "
            "Failed to check if chart 'main/c1' exists in repository 'main': Error: no c1\n");
  recorded = calls();
  ASSERT_EQ(recorded.size(), 3u);
  const auto first_end =
      std::min({recorded[0]["end"].get<long long>(), recorded[1]["end"].get<long long>(),
                recorded[2]["end"].get<long long>()});
  // Every call started before the earliest one ended, so all three ran together. None was skipped
  // or held back after the first failure.
  for (const auto& call : recorded) EXPECT_LT(call["start"].get<long long>(), first_end);

  // A repository missing from the map fails without helm.
  scenario({});
  // other.test is not a key in the map, so the lookup fails before any helm run.
  const auto missing =
      check_chart_in_repository(chart_in("x", "https://other.test/"), repositories, client());
  EXPECT_EQ(missing.error().message(),
            "Repository 'https://other.test/' not found in repository list. This should have "
            "been added during repository validation.");
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace tessaly::helm

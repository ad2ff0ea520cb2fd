// One bundle deployed against the stand-in helm and the loopback API server: the order of every
// helm run and API request, the values each chart gets, the counters, and how each failure ends
// the deployment.
#include "commons/executors/tasks/product/deploy/bundle_deployer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/config/test_support.h"
#include "commons/executors/tasks/product/apply/apply_fixture.h"
#include "commons/executors/tasks/product/helm/helm_fixture.h"
#include "commons/executors/tasks/product/secret_provider/builtin.h"
#include "commons/executors/tasks/product/value_provider/builtin.h"
#include "testing/log_capture.h"

namespace tessaly::product {
namespace {

using config::testing::ScopedEnv;
using nlohmann::json;
using testing::FakeKubeApi;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

constexpr const char* k_bundle_id = "0f8e6a1c-3b2d-4c5e-9f70-1a2b3c4d5e6f";
// Three distinct marker strings used as secret values, so the secrets test can search logs, helm's
// recorded calls and API bodies for each one by plain substring.
constexpr const char* k_registry_password = "pw-MARKER-1";
constexpr const char* k_dns01_token = "dns-MARKER-2";
constexpr const char* k_smtp_password = "smtp-MARKER-3";

// A value provider with a fixed output.
class FixedValues final : public ValueProvider {
 public:
  // Returns the same JSON whatever the install context holds, so each chart's composed values can
  // be traced back to p1 or p2 exactly.
  explicit FixedValues(json output) : m_output(std::move(output)) {}
  Result<json> provide_and_transform(const InstallContext&) const override { return m_output; }

 private:
  json m_output;
};

// Assumes the text parses; it is only given literal URLs, and a bad one would stop the test at
// value().
url::Url parsed(std::string_view text) { return url::Url::parse(text).value(); }

// Only name, version and location are set; namespace, values and the provider lists keep their
// defaults unless a caller sets them.
catalogue::Chart chart(std::string name, std::string version, catalogue::ChartLocation location) {
  catalogue::Chart chart;
  chart.name = std::move(name);
  chart.version = std::move(version);
  chart.location = std::move(location);
  return chart;
}

class DeployBundleTest : public helm::HelmFixture {
 protected:
  // An operator applied by kubectl in namespace a; c1 from a classic repository in namespace a,
  // c2 an OCI chart and c3 a local chart, both in the bundle's namespace b.
  catalogue::BundleDeployer bundle() const {
    // A fresh bundle on each call, so one case's changes through Arrangement never reach the next
    // case.
    catalogue::BundleDeployer bundle;
    bundle.id = Uuid::parse(k_bundle_id).value();
    bundle.name = "demo";
    bundle.namespace_name = "b";
    // Every chart starts from these values; c3 has neither own values nor value providers, so it
    // is given exactly this object.
    bundle.bundle_values = {{"global", {{"host", "h"}}}, {"shared", {{"a", "bundle"}}}};
    auto c1 = chart("c1", "1.0.0", catalogue::Repository{parsed("https://charts.test/stable")});
    c1.namespace_name = "a";
    c1.values = json{{"own", 1}};
    // cluster-issuer-manual-tls yields no secret here; the test expects one INFO line for it and
    // no PATCH of a tls secret.
    c1.secret_providers = {"harbor-pull-secret", "cluster-issuer-manual-tls",
                           "cluster-issuer-dns01"};
    // p1 runs before p2, so p2's members override p1's: shared.a ends up "p2", while only1 and
    // list, which only p1 sets, remain.
    c1.value_providers = {{"p1", std::nullopt}, {"p2", std::nullopt}};
    auto c2 = chart("c2", "0.1.0", catalogue::Uri{parsed("oci://reg.test/charts/c2")});
    // The transform replaces p1's whole output with {"picked": "p1"}, read from p1's shared.a.
    // That result is merged onto the bundle values, so c2 keeps shared.a = "bundle" and gets none
    // of p1's other members.
    c2.value_providers = {{"p1", catalogue::TextMap{{"picked", "data.shared.a"}}}};
    // SetUp creates this directory and writes a stale Chart.lock into it before each test.
    auto c3 = chart("c3", "2.0.0", catalogue::Local{local_chart().string()});
    c3.secret_providers = {"platform-core-smtp"};
    bundle.charts = {c1, c2, c3};
    // Operator op, version 1.0.0, namespace a, no values, applied by kubectl from op.yaml; the
    // timeline expects an apply followed by a rollout status wait on deployment/op.
    bundle.operators = {{"op", "1.0.0", "a", std::nullopt, catalogue::Kubectl{"op.yaml"}}};
    return bundle;
  }

  // Values each chart of bundle() is given.
  static json c1_values() {
    // Merge order: bundle values, then c1's own {"own": 1}, then p1, then p2. The result is host
    // from the bundle, own from the chart, shared.a from p2, and only1 and list from p1.
    return {{"global", {{"host", "h"}}},
            {"own", 1},
            {"shared", {{"a", "p2"}, {"only1", "x"}}},
            {"list", {1}}};
  }
  // Also given to helm as c2's read-back values, so the desired and deployed values match and c2
  // is left unchanged.
  static json c2_values() {
    return {{"global", {{"host", "h"}}}, {"shared", {{"a", "bundle"}}}, {"picked", "p1"}};
  }

  std::filesystem::path local_chart() const { return root() / "charts" / "c3"; }

  // The config carries the registry login, a DNS-01 cert-manager setup and SMTP values. The three
  // marker secrets enter the deployment only here.
  InstallContext context(const FakeKubeApi& api) const {
    config::Config config;
    // Host reg.test and user robot appear in the expected "registry login --username=robot
    // --password-stdin -- reg.test"; the password is expected only on stdin.
    config.settings.harbor =
        config::HarborConfig{"reg.test", "robot", SecretString(k_registry_password)};
    config::CertManagerInput::Dns01 dns01;
    dns01.email = "ops@example.test";
    dns01.credentials = {{"api-token", k_dns01_token}};
    config.cert_manager = config::CertManagerInput{dns01};
    config::SmtpClientValues smtp;
    smtp.host = "smtp.test";
    smtp.password = SecretString(k_smtp_password);
    config.platform_core = config::PlatformCoreApplicationValues{smtp, std::nullopt};
    InstallContext ctx(std::move(config), StateDir(std::string()));
    auto cluster = test::api_cluster(api);
    cluster.name = k_context;  // the context helm is given
    ctx.state.kubernetes_cluster = std::move(cluster);
    // A builtin secret provider config that sets only namespace, name and type and leaves the
    // remaining fields empty.
    const auto secret = [](std::string ns, std::string name, catalogue::SecretType type) {
      return catalogue::SecretProviderConfig{{std::move(ns), std::move(name), type, {}, {}, {}}};
    };
    using catalogue::SecretType;
    // The target namespaces and secret names here are the ones the timeline expects to see
    // patched: b/pull, cert-manager/dns and b/smtp.
    const std::vector<std::pair<std::string, catalogue::SecretProviderConfig>> secrets = {
        {"harbor-pull-secret", secret("b", "pull", SecretType::Dockerconfigjson)},
        {"cluster-issuer-manual-tls", secret("cert-manager", "tls", SecretType::Tls)},
        {"cluster-issuer-dns01", secret("cert-manager", "dns", SecretType::Opaque)},
        {"platform-core-smtp", secret("b", "smtp", SecretType::Opaque)}};
    for (const auto& [id, provider_config] : secrets) {
      ctx.secret_providers.emplace(id, make_builtin_secret_provider(id, provider_config));
    }
    // p1 and p2 overlap in shared.a, so their order on c1 decides the winner; only p1 sets only1
    // and list.
    ctx.value_providers.emplace(
        "p1", std::make_unique<FixedValues>(
                  json{{"shared", {{"a", "p1"}, {"only1", "x"}}}, {"list", {1}}}));
    ctx.value_providers.emplace("p2",
                                std::make_unique<FixedValues>(json{{"shared", {{"a", "p2"}}}}));
    // The builtin cluster-issuer provider; the failure test resets cert_manager so that its output
    // is null and must be skipped.
    ctx.value_providers.emplace(
        "cluster-issuer",
        make_builtin_value_provider("cluster-issuer", {}, catalogue::CatalogueSources{}));
    return ctx;
  }

  // helm's answers: an empty repository list, c1 absent, c2 unchanged, c3 at an older version.
  static std::vector<json> rules() {
    // Builds two rules for one release: get values prints `values`, and get metadata reports the
    // release deployed at `version` in namespace b.
    const auto answer = [](const std::string& release, const std::string& values,
                           const std::string& version) {
      const json metadata = {{"name", release},     {"chart", release}, {"version", version},
                             {"appVersion", "1"},   {"namespace", "b"}, {"revision", 1},
                             {"status", "deployed"}};
      return std::vector<json>{
          rule({"get", "values", "**", "--", release}, {{"stdout", values}}),
          rule({"get", "metadata", "**", "--", release}, {{"stdout", metadata.dump()}})};
    };
    // The login reads its password from stdin. An empty repository list means every repository the
    // bundle needs has to be added.
    std::vector<json> rules = {rule({"registry", "login"}, {{"read_stdin", true}}),
                               rule({"repo", "list"}, {{"stdout", "[]\n"}})};
    // Identical values and the same version, so c2 is only queried and left as is.
    for (auto& r : answer("c2", c2_values().dump(), "0.1.0")) rules.push_back(std::move(r));
    // Deployed at 1.0.0 while 2.0.0 is wanted, so c3 is upgraded.
    for (auto& r : answer("c3", "null\n", "1.0.0")) rules.push_back(std::move(r));
    // Every other get, which here means c1's queries, fails with not found, so c1 is installed.
    rules.push_back(rule({"get"}, {{"stderr", "Error: release: not found\n"}, {"exit", 1}}));
    // An empty pattern with an empty answer, for every command the rules above do not name (add,
    // update, show, install, upgrade, dependency build).
    rules.push_back(rule({}, {}));
    return rules;
  }

  // The test PKI is made with openssl from the PATH the fixture then replaces.
  static void SetUpTestSuite() { testing::TestPki::get(); }

  void SetUp() override {
    HelmFixture::SetUp();
    // The stale lock gives the deployment something to remove before it runs "dependency build" on
    // c3.
    std::filesystem::create_directories(local_chart());
    std::ofstream(local_chart() / "Chart.lock") << "stale\n";
    // A single kubectl rule with an empty argument pattern and a default answer, so apply and
    // rollout status both succeed.
    m_kubectl.set_scenario({{"rules", json::array({json{{"args", json::array()}}})}});
  }

  // Each helm call as its words after the context; the values file shown as F. The two release
  // queries of a chart run together, so they are put in one order.
  Lines helm_log() const {
    Lines lines;
    for (const auto& call : calls()) {
      auto args = words(call);
      const auto values = std::find(args.begin(), args.end(), "--values");
      // The values file gets a temporary path that changes on every run; replacing it with F lets
      // whole lines be compared literally.
      if (values != args.end() && values + 1 != args.end()) *(values + 1) = "F";
      std::string line;
      for (const auto& arg : args) line += (line.empty() ? "" : " ") + arg;
      lines.push_back(line);
    }
    // The two queries of a release run concurrently, so either may be recorded first. When a
    // metadata line is directly followed by the values line for the same namespace and release,
    // the pair is swapped. For example, "get metadata --namespace a --output json -- c1" followed
    // by "get values --namespace a --output json -- c1" becomes values, then metadata.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      const std::string_view metadata = "get metadata";
      if (lines[i].starts_with(metadata) &&
          lines[i + 1] == "get values" + lines[i].substr(metadata.size())) {
        std::swap(lines[i], lines[i + 1]);
      }
    }
    return lines;
  }

  // The values file the install or upgrade of `release` got.
  json values_of(const std::string& release) const {
    for (const auto& call : calls()) {
      const auto args = words(call);
      // The release name is the second-to-last word: the last word is the chart reference, as in
      // "upgrade ... -- c3 <local path>".
      if (args.size() < 3 || (args[0] != "install" && args[0] != "upgrade") ||
          args[args.size() - 2] != release) {
        continue;
      }
      const auto values = std::find(args.begin(), args.end(), "--values");
      // The content helm saw is read from the call record's files, keyed by the path that follows
      // --values.
      return json::parse(call["files"][*(values + 1)]["content"].get<std::string>());
    }
    // A string, so comparing it with expected values fails with a readable message instead of an
    // exception.
    return "<not deployed>";
  }

  // The API requests and kubectl's commands (its words after the context), in the order they
  // began.
  Lines timeline(const FakeKubeApi& api) const {
    std::vector<std::pair<std::int64_t, std::string>> events;
    // API request times are converted to nanoseconds since the epoch, so they can be sorted
    // together with kubectl's recorded start times.
    for (const auto& request : api.requests()) {
      events.emplace_back(std::chrono::nanoseconds(request.at.time_since_epoch()).count(),
                          request.method + " " + request.target);
    }
    for (const auto& call : m_kubectl.calls()) {
      const auto argv = call["argv"].get<Lines>();
      std::string line = "kubectl";
      // The first three argv entries are dropped, which leaves the words after the context.
      for (auto arg = argv.begin() + 3; arg < argv.end(); ++arg) line += " " + *arg;
      events.emplace_back(call["start"].get<std::int64_t>(), line);
    }
    // A stable sort, so events with equal timestamps keep their insertion order: API requests
    // first, then kubectl.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Lines lines;
    for (auto& event : events) lines.push_back(std::move(event.second));
    return lines;
  }

  // Returns (charts deployed, charts that already existed). In the main scenario this is (3, 2):
  // c1 is installed, c2 is skipped and c3 is upgraded, and c2 and c3 existed before.
  static std::pair<std::uint32_t, std::uint32_t> counters(const InstallContext& ctx) {
    const TelemetryEvent event = ctx.telemetry->snapshot();
    return {event.charts_deployed, event.charts_existing};
  }

  // The registry settings come from the configuration alone.
  ScopedEnv m_host{"INSTALLER_HARBOR_HOST", std::nullopt};
  ScopedEnv m_user{"INSTALLER_HARBOR_USERNAME", std::nullopt};
  ScopedEnv m_password{"INSTALLER_HARBOR_PASSWORD", std::nullopt};
  // A kubectl installed into the fixture's bin directory when the fixture is constructed; SetUp
  // then gives it its scenario.
  testing::StandIn m_kubectl = testing::StandIn::install(bin(), "kubectl");
};

TEST_F(DeployBundleTest, DeploysEveryChartInOrderWithComposedValues) {
  FakeKubeApi api;
  InstallContext ctx = context(api);
  scenario(rules());
  const tessaly::test::LogCapture log;
  // An empty stop token, so the deployment is never asked to stop.
  const auto deployed = deploy_bundle(bundle(), ctx, {}, settings());
  ASSERT_TRUE(deployed.has_value()) << deployed.error().chain();

  const std::string local = local_chart().string();
  // Expected order: registry login first, then the repository list. The missing repository is
  // added under the name charts-test and updated once. c1 is checked with show chart before its
  // queries and install in namespace a. c2 gets only its two queries. c3 gets its queries, then
  // dependency build, then an upgrade with --install --reset-values from the local path.
  EXPECT_EQ(helm_log(),
            (Lines{"registry login --username=robot --password-stdin -- reg.test",
                   "repo list --output json", "repo add -- charts-test https://charts.test/stable",
                   "repo update", "show chart --version 1.0.0 -- charts-test/c1",
                   "get values --namespace a --output json -- c1",
                   "get metadata --namespace a --output json -- c1",
                   "install --namespace a --create-namespace --version 1.0.0 --values F --wait "
                   "--timeout 300s -- c1 charts-test/c1",
                   "get values --namespace b --output json -- c2",
                   "get metadata --namespace b --output json -- c2",
                   "get values --namespace b --output json -- c3",
                   "get metadata --namespace b --output json -- c3", "dependency build -- " + local,
                   "upgrade --namespace b --create-namespace --version 2.0.0 --values F --wait "
                   "--timeout 300s --install --reset-values -- c3 " +
                       local}));
  const std::string label = "?force=true&fieldManager=installer-namespace-label";
  const std::string secret = "?force=true&fieldManager=installer-secret-provider";
  // Namespaces a and b are labelled first, then the operator is applied and waited on. The secrets
  // follow in chart order, each one preceded by a patch of its namespace. There is no tls entry,
  // because manual-tls yields nothing.
  EXPECT_EQ(timeline(api),
            (Lines{"PATCH /api/v1/namespaces/a" + label, "PATCH /api/v1/namespaces/b" + label,
                   "kubectl apply --server-side -f op.yaml",
                   "kubectl rollout status -w --namespace=a -- deployment/op",
                   "PATCH /api/v1/namespaces/b" + secret,
                   "PATCH /api/v1/namespaces/b/secrets/pull" + secret,
                   "PATCH /api/v1/namespaces/cert-manager" + secret,
                   "PATCH /api/v1/namespaces/cert-manager/secrets/dns" + secret,
                   "PATCH /api/v1/namespaces/b" + secret,
                   "PATCH /api/v1/namespaces/b/secrets/smtp" + secret}));
  // P2 wins over P1, a member only P1 sets survives; a transform replaces the output.
  EXPECT_EQ(values_of("c1"), c1_values());
  EXPECT_EQ(values_of("c3"), bundle().bundle_values);
  // Exactly one such line; a second line would mean the provider was consulted twice for c1.
  EXPECT_EQ(log.count_exact("INFO Secret-provider 'cluster-issuer-manual-tls' yielded no secret "
                            "for chart 'c1' — skipping"),
            1U);
  // c1 installed, c2 skipped and c3 upgraded: three charts deployed, two of which already existed.
  EXPECT_EQ(counters(ctx), std::make_pair(3U, 2U));
  EXPECT_TRUE(ctx.state.installed_modules.contains(Uuid::parse(k_bundle_id).value()));
  // Every temporary values file must have been removed once the deployment returns.
  EXPECT_TRUE(tmp_is_empty());
}

// What a case changes before the deployment.
struct Arrangement {
  // A case's change edits these fields before deploy_bundle runs. env and stop default to empty
  // and unrequested, since the brace initialisation in the loops sets only the first three fields.
  catalogue::BundleDeployer bundle;
  InstallContext ctx;
  std::vector<json> rules;
  std::optional<ScopedEnv> env{};
  std::stop_source stop{};
};

TEST_F(DeployBundleTest, EachFailureEndsTheDeploymentWithItsError) {
  struct Case {
    std::string what;
    std::function<void(Arrangement&)> change;
    // id_recorded tells whether the bundle id must be in installed_modules afterwards; helm_runs
    // tells whether any helm call must have been recorded.
    std::string error;  // the whole chain; empty: success
    bool id_recorded;
    bool helm_runs;
  };
  // Inserts the rule before the defaults from rules(), overriding them for the commands it
  // matches.
  const auto front = [](Arrangement& s, json rule) {
    s.rules.insert(s.rules.begin(), std::move(rule));
  };
  // "no registry host" overrides the configured host with an empty environment value. It fails
  // before helm runs, yet the bundle id is already recorded.
  const std::vector<Case> cases = {
      {"no cluster", [](Arrangement& s) { s.ctx.state.kubernetes_cluster.reset(); },
       "Kubernetes cluster not found in context", false, false},
      {"no helm", [&](Arrangement&) { use_path(root() / "charts"); },
       "Helm binary not found in PATH", false, false},
      {"stopped before it began", [](Arrangement& s) { s.stop.request_stop(); },
       "Deployment of bundle 'demo' was interrupted", false, false},
      {"no registry host", [](Arrangement& s) { s.env.emplace("INSTALLER_HARBOR_HOST", ""); },
       "Missing Harbor configuration", true, false},
      {"the third chart fails after two succeeded",
       [&](Arrangement& s) {
         // Together with the next rule, c1 is installed and c2 skipped, and then the install of c3
         // fails.
         front(s, rule({"install", "**", "--", "c3"}, {{"stderr", "Error: boom\n"}, {"exit", 1}}));
         // A failing metadata query makes c3 count as absent, so the failure comes from an install
         // rather than an upgrade.
         front(s, rule({"get", "metadata", "**", "--", "c3"}, {{"exit", 1}}));
       },
       "Failed to deploy chart 'c3': Failed to install Helm chart 'c3': Error: boom\n", true, true},
      {"an unknown value provider, without context",
       [](Arrangement& s) {
         // The error carries no "Failed to deploy chart" prefix, unlike a helm failure; c1 has
         // already been deployed by then.
         s.bundle.charts[1].value_providers = {{"nope", std::nullopt}};
       },
       "Unknown value-provider 'nope' on chart 'c2'", true, true},
      {"a null value-provider output is skipped",
       [](Arrangement& s) {
         // Without cert_manager the cluster-issuer provider returns null. It is placed between p1
         // and p2 on c1, and c1's values must still equal c1_values, so the null output adds
         // nothing. Only the pull secret is left on c1.
         s.ctx.config.cert_manager.reset();
         s.bundle.charts[0].secret_providers = {"harbor-pull-secret"};
         auto& providers = s.bundle.charts[0].value_providers;
         providers.insert(providers.begin() + 1, {"cluster-issuer", std::nullopt});
       },
       "", true, true},
  };
  for (const auto& c : cases) {
    FakeKubeApi api;
    Arrangement s{bundle(), context(api), rules()};
    // PATH is restored before each case, because the "no helm" case points it at a directory that
    // has no helm.
    use_path(bin());
    // The change runs after use_path so that it can override PATH, and before scenario so that the
    // rules it inserts take effect.
    c.change(s);
    scenario(s.rules);
    const auto deployed = deploy_bundle(s.bundle, s.ctx, s.stop.get_token(), settings());
    if (c.error.empty()) {
      ASSERT_TRUE(deployed.has_value()) << c.what << ": " << deployed.error().chain();
      EXPECT_EQ(values_of("c1"), c1_values()) << c.what;
      EXPECT_EQ(counters(s.ctx), std::make_pair(3U, 2U)) << c.what;
    } else {
      ASSERT_FALSE(deployed.has_value()) << c.what;
      EXPECT_EQ(deployed.error().chain(), c.error) << c.what;
      // Every failing case must leave both counters at zero, including the one where two charts
      // were deployed before the failure.
      EXPECT_EQ(counters(s.ctx), std::make_pair(0U, 0U)) << c.what;
    }
    EXPECT_EQ(s.ctx.state.installed_modules.contains(Uuid::parse(k_bundle_id).value()),
              c.id_recorded)
        << c.what;
    // Tells whether helm ran at all.
    EXPECT_EQ(!calls().empty(), c.helm_runs) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
  }
}

TEST_F(DeployBundleTest, AddsOnlyTheRepositoriesHelmDoesNotList) {
  struct Case {
    std::string what;
    std::function<void(Arrangement&)> change;
    std::string error;  // empty: success
    Lines repo_calls;
    std::set<std::string> checks;  // concurrent, so without order
  };
  const std::string url = "https://charts.test/stable";
  // Returns a change that puts a repo list answer with the given entries in front of the defaults.
  const auto listing = [&](json repos) {
    return [=](Arrangement& s) {
      s.rules.insert(s.rules.begin(), rule({"repo", "list"}, {{"stdout", repos.dump()}}));
    };
  };
  const std::vector<Case> cases = {
      {"a failed add: no update",
       [](Arrangement& s) {
         // After a failed add there is no repo update and no show chart, and the error names the
         // repository and its URL.
         s.rules.insert(s.rules.begin(),
                        rule({"repo", "add"}, {{"stderr", "Error: no\n"}, {"exit", 1}}));
       },
       "Failed to ensure all required repositories exist: Failed to add Helm repository "
       "'charts-test' from 'https://charts.test/stable': Error: no\n",
       {"repo list --output json", "repo add -- charts-test " + url},
       {}},
      {"listed under other names: the later entry's name, no add",
       listing(json::array({{{"name", "old"}, {"url", url}},
                            {{"name", "mine"}, {"url", url}},
                            {{"name", "slash"}, {"url", url + "/"}}})),
       "",
       {"repo list --output json"},
       {"show chart --version 1.0.0 -- mine/c1"}},
      {"a URL listed only with a trailing slash is added",
       listing(json::array({{{"name", "slash"}, {"url", url + "/"}}})),
       "",
       {"repo list --output json", "repo add -- charts-test " + url, "repo update"},
       {"show chart --version 1.0.0 -- charts-test/c1"}},
      {"two charts on one URL: one add",
       [&](Arrangement& s) { s.bundle.charts[1].location = catalogue::Repository{parsed(url)}; },
       "",
       {"repo list --output json", "repo add -- charts-test " + url, "repo update"},
       {"show chart --version 1.0.0 -- charts-test/c1",
        "show chart --version 0.1.0 -- charts-test/c2"}},
  };
  for (const auto& c : cases) {
    FakeKubeApi api;
    Arrangement s{bundle(), context(api), rules()};
    c.change(s);
    scenario(s.rules);
    const auto deployed = deploy_bundle(s.bundle, s.ctx, {}, settings());
    if (c.error.empty()) {
      EXPECT_TRUE(deployed.has_value()) << c.what << ": " << deployed.error().chain();
    } else {
      // On success, "" is compared with the expected error, so an unexpected success fails the
      // comparison instead of reading error() from a value.
      EXPECT_EQ(deployed.has_value() ? "" : deployed.error().chain(), c.error) << c.what;
    }
    Lines repo_calls;
    std::set<std::string> checks;
    // Only repo and show commands are compared; the show checks go into a set because they may run
    // concurrently.
    for (const auto& line : helm_log()) {
      if (line.starts_with("repo ")) repo_calls.push_back(line);
      if (line.starts_with("show ")) checks.insert(line);
    }
    EXPECT_EQ(repo_calls, c.repo_calls) << c.what;
    EXPECT_EQ(checks, c.checks) << c.what;
    EXPECT_TRUE(tmp_is_empty()) << c.what;
  }
}

// A catalogue value or registry host that helm or kubectl would read as something else ends the
// deployment before either runs and before the cluster is touched, naming the chart and the value.
TEST_F(DeployBundleTest, RefusesHostileValuesBeforeAnyToolRuns) {
  struct Case {
    std::string what;
    std::function<void(Arrangement&)> change;
    std::string error;
  };
  // These rule texts end the expected messages, which are compared in full through the error
  // chain.
  const std::string name_rule =
      "a release name is 1-53 lower-case letters, digits and \"-\", starting and ending with a "
      "letter or digit";
  const std::string namespace_rule =
      "a namespace is 1-63 lower-case letters, digits and \"-\", starting and ending with a "
      "letter or digit";
  const std::string dash_rule = "it starts with \"-\", which helm would read as an option";
  const std::string host_rule =
      ": a registry host is a host name or an IP address with an optional port (host[:port])";
  // Sets INSTALLER_HARBOR_HOST, which the messages name as the source. The last case leaves it
  // unset and names settings.harbor.url instead.
  const auto registry_host = [](std::string host) {
    return [host](Arrangement& s) { s.env.emplace("INSTALLER_HARBOR_HOST", host); };
  };
  // A release name of 54 characters is refused, one past the 53 the rule allows; upper case, dots
  // and a trailing dash break the character rules.
  const std::vector<Case> cases = {
      {"a chart named like an option",
       [](Arrangement& s) { s.bundle.charts[1].name = "--post-renderer=/bin/true"; },
       "Chart \"--post-renderer=/bin/true\" has an unusable release name "
       "\"--post-renderer=/bin/true\": " +
           name_rule},
      {"a release name of 54 characters",
       [](Arrangement& s) { s.bundle.charts[0].name = std::string(54, 'a'); },
       "Chart \"" + std::string(54, 'a') + "\" has an unusable release name \"" +
           std::string(54, 'a') + "\": " + name_rule},
      {"a release name in upper case", [](Arrangement& s) { s.bundle.charts[0].name = "Web"; },
       "Chart \"Web\" has an unusable release name \"Web\": " + name_rule},
      {"a chart namespace like an option",
       [](Arrangement& s) { s.bundle.charts[0].namespace_name = "--kubeconfig=/x"; },
       "Chart \"c1\" has an unusable namespace \"--kubeconfig=/x\": " + namespace_rule},
      {"a chart namespace with a dot",
       [](Arrangement& s) { s.bundle.charts[0].namespace_name = "a.b"; },
       "Chart \"c1\" has an unusable namespace \"a.b\": " + namespace_rule},
      {"the bundle's namespace ending in a dash",
       [](Arrangement& s) { s.bundle.namespace_name = "b-"; },
       "Bundle \"demo\" has an unusable namespace \"b-\": " + namespace_rule},
      {"a version like an option", [](Arrangement& s) { s.bundle.charts[1].version = "--devel"; },
       "Chart \"c2\" has an unusable version \"--devel\": " + dash_rule},
      {"a timeout like an option", [](Arrangement& s) { s.bundle.charts[1].timeout = "-1s"; },
       "Chart \"c2\" has an unusable timeout \"-1s\": " + dash_rule},
      {"a local chart path like an option",
       [](Arrangement& s) { s.bundle.charts[2].location = catalogue::Local{"--debug"}; },
       "Chart \"c3\" has an unusable chart path \"--debug\": " + dash_rule},
      {"an operator named like an option",
       [](Arrangement& s) { s.bundle.operators[0].name = "-op"; },
       "Operator \"-op\" has an unusable release name \"-op\": " + name_rule},
      {"an operator's namespace", [](Arrangement& s) { s.bundle.operators[0].namespace_name = ""; },
       "Operator \"op\" has an unusable namespace \"\": " + namespace_rule},
      {"an operator's manifest path like an option",
       [](Arrangement& s) { s.bundle.operators[0].method = catalogue::Kubectl{"--kubeconfig=/x"}; },
       "Operator \"op\" has an unusable manifest path \"--kubeconfig=/x\": it starts with "
       "\"-\", which kubectl would read as an option"},
      {"a registry host like an option", registry_host("--registry-config=/x"),
       "Invalid registry host \"--registry-config=/x\" from INSTALLER_HARBOR_HOST" + host_rule},
      {"a registry host with a blank", registry_host("reg test"),
       "Invalid registry host \"reg test\" from INSTALLER_HARBOR_HOST" + host_rule},
      {"a registry host with a path", registry_host("reg.test/charts"),
       "Invalid registry host \"reg.test/charts\" from INSTALLER_HARBOR_HOST" + host_rule},
      {"a registry host with a query", registry_host("reg.test?x=1"),
       "Invalid registry host \"reg.test?x=1\" from INSTALLER_HARBOR_HOST" + host_rule},
      {"a configured registry host with a scheme",
       [](Arrangement& s) { s.ctx.config.settings.harbor->url = "https://reg.test"; },
       "Invalid registry host \"https://reg.test\" from settings.harbor.url" + host_rule},
  };
  for (const auto& c : cases) {
    FakeKubeApi api;
    Arrangement s{bundle(), context(api), rules()};
    c.change(s);
    scenario(s.rules);
    const auto deployed = deploy_bundle(s.bundle, s.ctx, {}, settings());
    // The checks below require that nothing reached helm, kubectl or the API server, and that no
    // counter moved.
    ASSERT_FALSE(deployed.has_value()) << c.what;
    EXPECT_EQ(deployed.error().chain(), c.error) << c.what;
    EXPECT_TRUE(calls().empty()) << c.what;
    EXPECT_TRUE(m_kubectl.calls().empty()) << c.what;
    EXPECT_TRUE(api.requests().empty()) << c.what;
    EXPECT_EQ(counters(s.ctx), std::make_pair(0U, 0U)) << c.what;
  }
}

TEST_F(DeployBundleTest, SecretsReachOnlyHelmsStdinAndTheApiBodies) {
  FakeKubeApi api;
  InstallContext ctx = context(api);
  scenario(rules());
  const tessaly::test::LogCapture log;
  // Trace level, so the most verbose log lines are searched for the markers too.
  log::set_filter("trace");
  const auto deployed = deploy_bundle(bundle(), ctx, {}, settings());
  ASSERT_TRUE(deployed.has_value()) << deployed.error().chain();

  const std::vector<std::string> markers = {k_registry_password, k_dns01_token, k_smtp_password};
  for (const auto& line : log.lines()) {
    for (const auto& marker : markers) EXPECT_THAT(line, Not(HasSubstr(marker)));
  }
  std::string stdin_text;
  // Each record is a copy, so erasing stdin does not alter what calls() holds. Only stdin may
  // carry a marker; argv, files and everything else in the record must not.
  for (auto call : calls()) {
    if (call.contains("stdin")) stdin_text += call["stdin"].get<std::string>();
    call.erase("stdin");
    for (const auto& marker : markers) EXPECT_THAT(call.dump(), Not(HasSubstr(marker)));
  }
  // All stdin across every helm call together is exactly the registry password, so only the login
  // is given anything on stdin.
  EXPECT_EQ(stdin_text, k_registry_password);
  std::string bodies;
  for (const auto& request : api.requests()) bodies += request.body;
  // Every marker must appear somewhere in the concatenated API request bodies.
  for (const auto& marker : markers) EXPECT_THAT(bodies, HasSubstr(marker));
}

}  // namespace
}  // namespace tessaly::product

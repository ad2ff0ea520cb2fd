// Release install-or-upgrade against the stand-in helm: what the two queries answer decides
// between leaving the release, upgrading and installing; the values file and the processes never
// outlive the call.
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/executors/tasks/product/helm/helm_client.h"
#include "commons/executors/tasks/product/helm/helm_fixture.h"
#include "testing/log_capture.h"

namespace tessaly::helm {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

class DeployChartTest : public HelmFixture {
 protected:
  // A repository chart from the repository named main, so its reference on helm's command line is
  // "main/web".
  static HelmReleaseSpec web(json values, std::string version = "1.2.0") {
    HelmReleaseSpec spec{
        .name = "web",
        .location = RepositoryChart{url::Url::parse("https://charts.test/").value()}};
    spec.version = std::move(version);
    spec.namespace_name = "apps";
    spec.values = std::move(values);
    spec.repository_name = "main";
    return spec;
  }

  // Metadata shaped like helm's get metadata JSON; the version and status are the fields that
  // decide whether an upgrade is needed.
  static json metadata(std::string version, std::string status) {
    return json{{"name", "web"},       {"chart", "web"}, {"version", version}, {"appVersion", "1"},
                {"namespace", "apps"}, {"revision", 2},  {"status", status},   {"deployedAt", "x"}};
  }

  // Rules for the two queries: their stdout, or an exit code with "release: not found".
  static std::vector<json> queries(std::optional<std::string> values,
                                   std::optional<std::string> meta) {
    // An answer without output fails with exit code 1 and a not-found message, as helm does for a
    // missing release.
    const auto answer = [](const std::optional<std::string>& out) {
      return out ? json{{"stdout", *out}}
                 : json{{"stderr", "Error: release: not found\n"}, {"exit", 1}};
    };
    return {rule({"get", "values", "**", "--", "web"}, answer(values)),
            rule({"get", "metadata", "**", "--", "web"}, answer(meta))};
  }
};

TEST_F(DeployChartTest, QueriesDecideBetweenSkipUpgradeAndInstall) {
  struct Case {
    std::string what;
    std::optional<std::string> values_out;
    std::optional<std::string> metadata_out;
    json desired;
    std::string version;
    std::string expected;  // "skip", "upgrade" or "install"
  };
  const auto deployed = metadata("1.2.0", "deployed").dump();
  // A skip needs values equal as JSON and the same version, with status exactly "deployed". Member
  // order does not matter, but array order, 1 against 1.0 and null against {} all do. A failed or
  // unreadable query leads to an install; 300 nested arrays count as unreadable.
  const std::vector<Case> cases = {
      {"null read back, null desired", "null\n", deployed, nullptr, "1.2.0", "skip"},
      {"member order differs", R"({"b":1,"a":{"y":2,"x":1}})", deployed,
       json::parse(R"({"a":{"x":1,"y":2},"b":1})"), "1.2.0", "skip"},
      {"null read back, {} desired", "null\n", deployed, json::object(), "1.2.0", "upgrade"},
      {"array order", R"({"a":[1,2]})", deployed, json::parse(R"({"a":[2,1]})"), "1.2.0",
       "upgrade"},
      {"1 read back, 1.0 desired", R"({"a":1})", deployed, json::parse(R"({"a":1.0})"), "1.2.0",
       "upgrade"},
      {"status in other case", "null", metadata("1.2.0", "Deployed").dump(), nullptr, "1.2.0",
       "upgrade"},
      {"status failed", "null", metadata("1.2.0", "failed").dump(), nullptr, "1.2.0", "upgrade"},
      {"older version", "null", deployed, nullptr, "1.2.1", "upgrade"},
      {"both queries fail", std::nullopt, std::nullopt, nullptr, "1.2.0", "install"},
      {"only metadata fails", "null", std::nullopt, nullptr, "1.2.0", "install"},
      {"metadata garbage", "null", "{\"name\":", nullptr, "1.2.0", "install"},
      {"values too deep", std::string(300, '[') + std::string(300, ']'), deployed, nullptr, "1.2.0",
       "install"},
  };
  for (const auto& c : cases) {
    auto rules = queries(c.values_out, c.metadata_out);
    rules.push_back(rule({"install"}));
    rules.push_back(rule({"upgrade"}));
    scenario(rules);
    test::LogCapture log;
    const auto existed = client().deploy_chart(web(c.desired, c.version));
    ASSERT_TRUE(existed.has_value()) << c.what << ": " << existed.error().text();
    // The result tells whether the release already existed, which is true for both a skip and an
    // upgrade.
    EXPECT_EQ(*existed, c.expected != "install") << c.what;

    const auto recorded = calls();
    // A skip runs only the two queries; an upgrade or install adds one more call.
    ASSERT_EQ(recorded.size(), c.expected == "skip" ? 2u : 3u) << c.what;
    // A set, because the two queries run concurrently and their order is not fixed.
    std::set<std::vector<std::string>> query_words = {words(recorded[0]), words(recorded[1])};
    EXPECT_EQ(query_words,
              (std::set<std::vector<std::string>>{
                  {"get", "values", "--namespace", "apps", "--output", "json", "--", "web"},
                  {"get", "metadata", "--namespace", "apps", "--output", "json", "--", "web"}}))
        << c.what;
    if (c.expected == "skip") {
      EXPECT_EQ(log.count_exact("INFO Release 'web' already deployed at version '1.2.0' with "
                                "identical values in namespace 'apps', skipping"),
                1u)
          << c.what;
    } else {
      const auto args = words(recorded[2]);
      ASSERT_GE(args.size(), 14u) << c.what;
      EXPECT_EQ(args[0], c.expected) << c.what;
      // The options, then "--", the release and the chart.
      const std::vector<std::string> tail(args.end() - 5, args.end());
      // Only an upgrade has --install --reset-values just before "--".
      EXPECT_EQ(tail == std::vector<std::string>(
                            {"--install", "--reset-values", "--", "web", "main/web"}),
                c.expected == "upgrade")
          << c.what;
      // Both an install and an upgrade end with "--", the release and the chart reference, so none
      // of these can be taken as an option.
      EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
                (std::vector<std::string>{"--", "web", "main/web"}))
          << c.what;
      // The values file helm read: the compact desired JSON, private to us.
      const auto values_at = std::find(args.begin(), args.end(), "--values");
      ASSERT_NE(values_at, args.end()) << c.what;
      const auto file = recorded[2]["files"][*(values_at + 1)];
      // The file holds desired.dump(), the compact form; mode 600 keeps it readable only by its
      // owner.
      EXPECT_EQ(file["content"], c.desired.dump()) << c.what;
      EXPECT_EQ(file["mode"], "600") << c.what;
    }
    for (const auto& line : log.lines()) {
      // A failed query only decides that an install is needed, so its not-found text must not be
      // logged.
      EXPECT_THAT(line, ::testing::Not(HasSubstr("not found"))) << "query failures stay silent";
    }
    EXPECT_TRUE(tmp_is_empty()) << c.what;
  }
}

TEST_F(DeployChartTest, FailuresAndStopsLeaveNoFileAndNoProcess) {
  auto rules = queries(std::nullopt, std::nullopt);
  rules.push_back(rule({"install"}, {{"stderr", "Error: boom\n"}, {"exit", 1}}));
  scenario(rules);
  EXPECT_EQ(client().deploy_chart(web(nullptr)).error(),
            HelmError::command_failed("Failed to install Helm chart 'web': Error: boom\n"));
  EXPECT_TRUE(tmp_is_empty());

  // A stop during a hanging upgrade ends helm (SIGTERM first) and the call.
  rules = queries("null", metadata("1.0.0", "deployed").dump());
  rules.push_back(rule({"upgrade"}, {{"hang", true}}));
  scenario(rules);
  std::stop_source stop;
  // The thread waits until both queries and the hanging upgrade have started, then requests the
  // stop; the jthread joins when the test ends.
  std::jthread stopper([&] {
    wait_for_calls(3);
    stop.request_stop();
  });
  const auto stopped = client().deploy_chart(web(nullptr), stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(),
            HelmError::command_failed("Failed to upgrade Helm chart 'web': helm was stopped"));
  EXPECT_TRUE(tmp_is_empty());
  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 3u);
  // A signal 0 that fails with ESRCH shows the helm process no longer exists.
  EXPECT_TRUE(::kill(recorded[2]["pid"].get<pid_t>(), 0) != 0 && errno == ESRCH);
}

TEST_F(DeployChartTest, LocalChartLosesItsStaleLockBeforeTheDependencyBuild) {
  const auto chart_dir = root() / "charts" / "web";
  const auto lock = chart_dir / "Chart.lock";
  // Runs once with the release absent (install) and once with it present (upgrade); the stale lock
  // is written again before each round.
  for (const bool existing : {false, true}) {
    std::filesystem::create_directories(chart_dir);
    std::ofstream(lock) << "stale\n";
    auto rules = existing ? queries("null", metadata("1.0.0", "deployed").dump())
                          : queries(std::nullopt, std::nullopt);
    rules.push_back(rule({"dependency", "build"}));
    rules.push_back(rule({existing ? "upgrade" : "install"}));
    // The lock path is listed so that each call records that file; a null entry at the dependency
    // build means the lock was already gone.
    scenario(rules, {lock.string()});
    HelmReleaseSpec spec = web(nullptr);
    spec.location = LocalChart{chart_dir};
    ASSERT_TRUE(client().deploy_chart(std::move(spec)).has_value());
    const auto recorded = calls();
    // Two queries, the dependency build, and then the install or upgrade.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(words(recorded[2]),
              (std::vector<std::string>{"dependency", "build", "--", chart_dir.string()}));
    EXPECT_TRUE(recorded[2]["files"][lock.string()].is_null()) << "the lock was still there";
    // The chart argument is the local directory itself, not a repository reference.
    EXPECT_EQ(words(recorded[3]).back(), chart_dir.string());
  }
}

}  // namespace
}  // namespace tessaly::helm

/*
 * Tests check_for_updates against a loopback HTTP server that serves a manifest at
 * /store/latest/manifest.json. The result is an error for fetch, status, parse or version
 * problems. It is an empty optional when the published version is not newer than the built-in one,
 * and otherwise the download address under the same base. Proxy variables are cleared once, so
 * that requests reach the loopback server directly.
 */
#include "commons/updates/updates.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/loopback_server.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using tessaly::test::LoopbackServer;
using ::testing::HasSubstr;

class UpdateCheckTest : public ::testing::Test {
 protected:
  // Removing both spellings of each proxy variable keeps the HTTP client from sending loopback
  // requests through a proxy inherited from the environment.
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
      ::unsetenv(name);
    }
  }

  // Serves `body` with `status` as the manifest.
  Result<std::optional<std::string>> check(std::string body, int status = 200,
                                           std::string_view built_in = "6.45.6") {
    // Each call starts its own server for the given body and status, and checks against that
    // server's /store base with a 2 second timeout.
    LoopbackServer server;
    server.routes().Get("/store/latest/manifest.json",
                        [&](const httplib::Request&, httplib::Response& response) {
                          response.status = status;
                          response.set_content(body, "application/json");
                        });
    server.start();
    return check_for_updates(ArtifactKind::Cli, server.url("/store"), 2000ms, built_in, "http");
  }
};

TEST_F(UpdateCheckTest, NewerPublishedVersionsGiveTheDownloadAddress) {
  // A leading v, surrounding blanks, a major bump and build metadata all count as newer. 6.45.6+1
  // ranks above 6.45.6 because precedence here orders build metadata after the bare version. Extra
  // manifest fields such as notes are ignored.
  for (const char* version : {"6.45.7", "7.0.0", "v6.45.7", " v6.45.7 ", "6.45.6+1"}) {
    auto result = check(fmt::format(R"({{"version": "{}", "notes": [1, 2]}})", version));
    ASSERT_TRUE(result.has_value()) << version << ": " << result.error().chain();
    ASSERT_TRUE(result->has_value()) << version;
    EXPECT_THAT(**result, ::testing::EndsWith("/store/latest/linux-x86_64/tessaly-installer-cli"));
  }
}

TEST_F(UpdateCheckTest, SameOrOlderVersionsGiveNothing) {
  // The pre-release 6.45.6-rc.1 ranks below 6.45.6, so it gives no update.
  for (const char* version : {"6.45.6", "6.45.5", "6.45.6-rc.1"}) {
    auto result = check(fmt::format(R"({{"version": "{}"}})", version));
    ASSERT_TRUE(result.has_value()) << version << ": " << result.error().chain();
    EXPECT_FALSE(result->has_value()) << version;
  }
}

TEST_F(UpdateCheckTest, Failures) {
  struct Case {
    std::string body;
    int status;
    std::string built_in;
    std::string expected;
  };
  // One case per failure stage. These cover the semver of the manifest version and a duplicate,
  // wrongly typed or missing field. They also cover a non-object top level, unparsable text,
  // nesting deeper than 64 (70 brackets), non-200 statuses, and a 2 MiB body (2 << 20 bytes) that
  // fails to fetch. The last is an invalid built-in version, reported even though the manifest is
  // fine.
  const std::vector<Case> cases = {
      {R"({"version": "6.45"})", 200, "6.45.6",
       "version from manifest: invalid semver version: 6.45: expected major.minor.patch"},
      {R"({"version": "7.0.0", "version": "7.0.1"})", 200, "6.45.6", "duplicate field `version`"},
      {R"({"version": 7})", 200, "6.45.6", "expected a string"},
      {R"({"name": "x"})", 200, "6.45.6", "missing field `version`"},
      {R"(["6.45.7"])", 200, "6.45.6", "expected a JSON object"},
      {"not json", 200, "6.45.6", "Failed to parse the manifest"},
      {std::string(70, '[') + std::string(70, ']'), 200, "6.45.6", "nesting deeper than 64"},
      {"{}", 404, "6.45.6", "HTTP status 404 from"},
      {"{}", 500, "6.45.6", "HTTP status 500 from"},
      {std::string(2 << 20, ' '), 200, "6.45.6", "Failed to fetch"},
      {R"({"version": "7.0.0"})", 200, "6.45", "version baked from CI_COMMIT_TAG: invalid semver"},
  };
  for (const auto& c : cases) {
    auto result = check(c.body, c.status, c.built_in);
    ASSERT_FALSE(result.has_value()) << c.expected;
    // Only a substring of the whole error chain is checked, so the outer context around each
    // message may change.
    EXPECT_THAT(result.error().chain(), HasSubstr(c.expected));
  }
}

TEST_F(UpdateCheckTest, AServerThatNeverAnswersTimesOut) {
  // With a listener that never answers, only the 300 ms timeout can end the request; the 5 s bound
  // shows that this timeout is the one applied.
  const tessaly::test::SilentListener listener;
  const auto base = fmt::format("http://127.0.0.1:{}/store", listener.port());

  const auto start = std::chrono::steady_clock::now();
  auto result = check_for_updates(ArtifactKind::Cli, base, 300ms, "6.45.6", "http");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.has_value());
  EXPECT_THAT(result.error().chain(), HasSubstr("Failed to fetch"));
  EXPECT_LT(elapsed, 5s);
}

// Each artifact kind resolves to its own file name under latest/linux-x86_64.
TEST(UpdateAddressTest, DownloadAddresses) {
  EXPECT_THAT(
      artifact_download_url(ArtifactKind::Cli),
      ::testing::EndsWith("/dev-wqo-installer-ui/latest/linux-x86_64/tessaly-installer-cli"));
  EXPECT_THAT(artifact_download_url(ArtifactKind::Desktop),
              ::testing::EndsWith("/latest/linux-x86_64/tessaly-installer.AppImage"));
}

}  // namespace
}  // namespace tessaly

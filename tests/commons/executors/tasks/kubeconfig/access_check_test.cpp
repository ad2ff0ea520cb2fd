// The cluster access check and its permission preflight against the loopback stand-in of the
// API: the lines printed (in completion order), denials, a failing review among hanging ones,
// and the version text.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commons/executors/tasks/kubeconfig/executors/kubeconfig_setup.h"
#include "commons/executors/tasks/kubeconfig/models/permissions.h"
#include "testing/fake_kube_api.h"
#include "testing/log_capture.h"
#include "testing/test_pki.h"

namespace tessaly::kubeconfig {
namespace {

using config::KubernetesAuthMethod;
using testing::FakeKubeApi;
using Review = FakeKubeApi::Review;

// Sentinel for "granted count depends on timing, do not check it"; it is far above the 29 entries,
// so it never equals a real count.
constexpr std::size_t k_any_count = 1000;

// A cluster record named "lab" that authenticates with the fake API's fixed token at its URL and
// trusts the test CA, so the TLS handshake with the fake succeeds.
config::KubernetesCluster access_cluster(const FakeKubeApi& api) {
  return {"lab",
          "",
          {KubernetesAuthMethod::ServiceAccountToken{api.url(), SecretString(FakeKubeApi::k_token),
                                                     testing::TestPki::get().ca.cert.string()}}};
}

// Returns the lines containing `part`, keeping their log order.
std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& part) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&part](const std::string& line) { return line.find(part) != std::string::npos; });
  return found;
}

// The list order is fixed: 29 resource entries with 133 verbs in all. The first, the fourteenth
// (index 13) and the last entries pin that order.
TEST(PermissionList, FixedOrderAndCounts) {
  const auto required = required_permissions();
  ASSERT_EQ(required.size(), 29U);
  std::size_t verbs = 0;
  for (const auto& entry : required) verbs += entry.verbs.size();
  EXPECT_EQ(verbs, 133U);
  EXPECT_EQ(required.front(), RequiredPermission::core("nodes", {"get", "list", "watch"}));
  EXPECT_EQ(required[13],
            RequiredPermission::grouped("rbac.authorization.k8s.io", "roles",
                                        {"get", "list", "create", "update", "bind", "escalate"}));
  EXPECT_EQ(required.back(), RequiredPermission::grouped("monitoring.coreos.com", "alertmanagers",
                                                         {"get", "list", "create", "update"}));
}

TEST(AccessCheck, PreflightOutcomes) {
  struct Scripted {
    std::string group, resource, verb;
    Review answer;
  };
  struct Case {
    const char* name;
    std::vector<Scripted> reviews;
    std::size_t granted;               // k_any_count: depends on timing
    std::vector<std::string> missing;  // the ✗ lines
    std::string error;                 // chain; empty: success
    std::vector<std::string> last_lines;
  };
  const std::string forbidden =
      "POST /apis/authorization.k8s.io/v1/selfsubjectaccessreviews: 403 Forbidden: "
      "selfsubjectaccessreviews is forbidden";
  // With nothing scripted, the fake grants every review: 29 ✓ lines, then the validated line. One
  // denied verb and one review without status each mark their whole entry missing, so 29 - 2 = 27
  // entries print ✓. An HTTP error on one review fails the check with that error while another
  // review hangs, so how many ✓ lines appear first depends on timing.
  const std::vector<Case> cases{
      {"all granted", {}, 29, {}, "", {"INFO ✓ Installation permissions validated"}},
      {"one verb denied, another without status",
       {{"", "secrets", "update", Review::Denied}, {"batch", "jobs", "watch", Review::NoStatus}},
       27,
       {"ERROR   ✗ /secrets: Missing permissions", "ERROR   ✗ batch/jobs: Missing permissions"},
       "Insufficient permissions: Some required resource permissions are missing",
       {"ERROR All required permissions must be granted for installation.",
        "ERROR Please ensure the user has cluster-admin privileges or the minimum"}},
      {"a failing review ends everything while others hang",
       {{"", "pods", "list", Review::HttpError}, {"apps", "deployments", "get", Review::Hang}},
       k_any_count,
       {},
       forbidden,
       {"WARN   Failed to check permissions for /pods: " + forbidden}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake per case keeps scripted answers and recorded requests from leaking between
    // cases.
    FakeKubeApi api;
    for (const auto& r : c.reviews) api.set_review(r.group, r.resource, r.verb, r.answer);
    const test::LogCapture log;
    // The debug filter makes the "Could not check" line reach the capture; every other debug line
    // is removed below.
    log::set_filter("debug");
    const auto checked = check_cluster_access(access_cluster(api));
    // Stopped once the check returns, before its recorded requests are inspected.
    api.stop();
    // A success compares as the empty string, matching an empty expected error.
    EXPECT_EQ(checked ? "" : checked.error().chain(), c.error);

    std::vector<std::string> lines = log.lines();
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& l) {
                                 return l.starts_with("DEBUG") &&
                                        l.find("Could not check") == std::string::npos;
                               }),
                lines.end());
    // The four header lines come first in every case, before any review completes.
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{
                  "INFO Connecting to cluster: lab", "INFO ✓ Connected to Kubernetes v1.31",
                  "INFO Validating required permissions for Ansible installer script...",
                  "INFO   → Checking required permissions..."}));
    if (c.granted != k_any_count) {
      EXPECT_EQ(lines_with(lines, "Permissions granted").size(), c.granted);
    }
    std::vector<std::string> missing = lines_with(lines, "Missing permissions");
    // Sorted because ✗ lines are printed in completion order.
    std::sort(missing.begin(), missing.end());
    EXPECT_EQ(missing, c.missing);
    // Compares the tail of the log with the expected last lines; in the first case that is only
    // the validated line.
    EXPECT_EQ(std::vector<std::string>(lines.end() - c.last_lines.size(), lines.end()),
              c.last_lines);
    if (c.granted == 29) {
      // 4 header lines + 29 ✓ lines + 1 validated line = 34.
      EXPECT_EQ(lines.size(), 4U + 29U + 1U);
      EXPECT_EQ(lines_with(lines, "INFO   ✓ /nodes: Permissions granted").size(), 1U);
      // One review per verb, each with the group sent even when empty.
      std::set<std::string> bodies;
      for (const auto& request : api.requests()) {
        if (request.method == "POST") bodies.insert(request.body);
      }
      EXPECT_EQ(bodies.size(), 133U);
      EXPECT_EQ(bodies.count(
                    R"({"apiVersion":"authorization.k8s.io/v1","kind":"SelfSubjectAccessReview",)"
                    R"("metadata":{},"spec":{"resourceAttributes":{"group":"","resource":)"
                    R"("nodes","verb":"get"}}})"),
                1U);
    }
    // The failing review appears once at debug level with its error. No line names the hanging
    // deployments review, and no validated line appears, because the failure ends the check.
    if (!c.error.empty() && c.error == forbidden) {
      EXPECT_EQ(lines_with(lines, "DEBUG   Could not check permission for core/pods (list): "),
                std::vector<std::string>{
                    "DEBUG   Could not check permission for core/pods (list): " + forbidden});
      EXPECT_TRUE(lines_with(lines, "deployments").empty());
      EXPECT_TRUE(lines_with(lines, "validated").empty());
    }
  }
}

// A version body without major or minor prints "v." with both parts empty. A minor of "31+" is
// printed as given. A numeric major fails with the version error prefix. A server URL of "::"
// fails before any request is sent.
TEST(AccessCheck, VersionTextAndFailuresBeforeThePreflight) {
  struct Case {
    const char* body;  // null: the record cannot make a client
    std::string line;  // the line after "Connecting…", empty: none
    std::string error;
  };
  const std::vector<Case> cases{
      {R"({"platform":"linux"})", "INFO ✓ Connected to Kubernetes v.", ""},
      {R"({"major":"1","minor":"31+"})", "INFO ✓ Connected to Kubernetes v1.31+", ""},
      {R"({"major":1,"minor":"31"})", "", "Failed to get Kubernetes server version: "},
      {nullptr, "", "Invalid server URL: ::"},
  };
  for (const Case& c : cases) {
    // The cases have no name, so the expected line and error together identify a case.
    SCOPED_TRACE(c.line + c.error);
    FakeKubeApi api;
    config::KubernetesCluster cluster = access_cluster(api);
    if (c.body) {
      api.set_version_body(c.body);
    } else {
      // Breaking the server URL of the token variant, instead of scripting a body, makes client
      // creation fail.
      std::get<KubernetesAuthMethod::ServiceAccountToken>(cluster.auth_method.value).server_url =
          "::";
    }
    const test::LogCapture log;
    const auto checked = check_cluster_access(cluster);
    // Only the first c.error.size() characters are compared, leaving the parser's cause after the
    // prefix free; an empty expected error requires success.
    EXPECT_EQ(checked ? "" : checked.error().chain().substr(0, c.error.size()), c.error);
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "INFO Connecting to cluster: lab");
    if (c.line.empty()) {
      // With no version line, the connecting line is the only one logged.
      EXPECT_EQ(lines.size(), 1U);
    } else {
      ASSERT_GE(lines.size(), 2U);
      EXPECT_EQ(lines[1], c.line);
    }
    if (!c.body) {
      // The invalid URL is refused before any request reaches the fake.
      EXPECT_TRUE(api.requests().empty());
    }
  }
}

// The nodes/get review hangs until the stop token fires 300 ms in. The check then fails with an
// error ending in ": cancelled" and logs neither a nodes line nor the validated line.
TEST(AccessCheck, StopAbandonsHangingReviews) {
  FakeKubeApi api;
  api.set_review("", "nodes", "get", Review::Hang);
  std::stop_source stop;
  // jthread joins when the test ends, so the lambda never outlives the stop source it references.
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const test::LogCapture log;
  const auto checked = check_cluster_access(access_cluster(api), {}, stop.get_token());
  api.stop();
  ASSERT_FALSE(checked.has_value());
  EXPECT_THAT(checked.error().chain(), ::testing::EndsWith(": cancelled"));
  EXPECT_TRUE(lines_with(log.lines(), "/nodes").empty());
  EXPECT_TRUE(lines_with(log.lines(), "validated").empty());
}

}  // namespace
}  // namespace tessaly::kubeconfig

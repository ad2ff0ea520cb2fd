// Chart secrets against the loopback API server: the two applies in order and as exact bytes,
// and how each step's failure is reported.

#include "commons/executors/tasks/product/apply/chart_secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_fixture.h"
#include "commons/executors/cluster/cluster.h"

namespace tessaly::product {
namespace {

using catalogue::SecretSpec;
using catalogue::SecretType;
using testing::FakeKubeApi;

// Gives a client bound to the fake server's URL, token and test CA. It uses EXPECT rather than
// ASSERT because gtest's ASSERT macros only compile in functions returning void.
kube::KubeClient secret_client(const FakeKubeApi& api) {
  auto client = cluster::create_client(test::api_cluster(api));
  EXPECT_TRUE(client.has_value());
  return *client;
}

// This is the expected target of the namespace apply. The space in "team a" is sent as %20, and
// force=true takes over conflicting fields for the secret provider's field manager.
constexpr const char* k_namespace_query =
    "/api/v1/namespaces/team%20a?force=true&fieldManager=installer-secret-provider";

// Each case gets a fresh server, so its request log holds only this apply: the namespace first,
// then the secret.
TEST(ChartSecret, AppliesTheNamespaceThenTheSecret) {
  // The spec fields are, in order: namespace, name, type, an optional left as nullopt in every
  // case, annotations and labels. secret_body is the exact JSON the secret PATCH must carry.
  struct Case {
    const char* what;
    SecretSpec spec;
    SecretData data;
    std::string secret_body;
  };
  // The second case shows that empty annotations and labels are left out of metadata, while empty
  // data still sends "stringData":{}. Keys appear in sorted order, and Tls and Dockerconfigjson
  // map to their "kubernetes.io/..." type strings.
  const std::vector<Case> cases{
      {"annotations, labels and data",
       {"team a", "db pass", SecretType::Tls, std::nullopt, {{"r.io/a", "1"}}, {{"app", "x"}}},
       {{"tls.crt", "C"}, {"tls.key", "K"}},
       R"({"apiVersion":"v1","kind":"Secret","metadata":{"annotations":{"r.io/a":"1"},)"
       R"("labels":{"app":"x"},"name":"db pass","namespace":"team a"},)"
       R"("stringData":{"tls.crt":"C","tls.key":"K"},"type":"kubernetes.io/tls"})"},
      {"nothing optional, empty data",
       {"team a", "db pass", SecretType::Dockerconfigjson, std::nullopt, {}, {}},
       {},
       R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"db pass","namespace":"team a"},)"
       R"("stringData":{},"type":"kubernetes.io/dockerconfigjson"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKubeApi api;
    const auto applied = apply_chart_secret(secret_client(api), c.spec, c.data);
    ASSERT_TRUE(applied.has_value()) << applied.error().chain();
    const auto requests = api.requests();
    // Exactly two requests means nothing is read before applying. Each object is sent once as a
    // PATCH.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].method, "PATCH");
    EXPECT_EQ(requests[0].target, k_namespace_query);
    EXPECT_EQ(requests[0].body,
              R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":"team a"}})");
    EXPECT_EQ(requests[1].target,
              "/api/v1/namespaces/team%20a/secrets/db%20pass?force=true&fieldManager=installer-"
              "secret-provider");
    EXPECT_EQ(requests[1].body, c.secret_body);
    // Both applies must use the apply-patch content type and the bearer token from the fixture's
    // cluster record.
    for (const auto& request : requests) {
      EXPECT_EQ(test::header_of(request, "Content-Type"), "application/apply-patch+yaml");
      EXPECT_EQ(test::header_of(request, "Authorization"), "Bearer test-token");
    }
  }
}

// The fake answers one path badly in each case. A namespace failure stops before the secret
// request, so only one request reaches the server, while secret failures come after the namespace
// apply and leave two. The messages name the step, method, path and status, but never a request
// body.
TEST(ChartSecret, ReportsTheFailingStepWithoutQuotingBodies) {
  const std::string ns_path = "/api/v1/namespaces/team%20a";
  const std::string secret_path = ns_path + "/secrets/db";
  struct Case {
    const char* what;
    std::string failing_path;
    FakeKubeApi::Patch answer;
    std::string name;
    // This is how many PATCHes reach the server before the failure ends the apply.
    std::size_t requests;
    std::string error;
  };
  // The empty secret name is refused locally after the namespace apply succeeded. That gives one
  // request, and the error shows 'team a/' with nothing after the slash.
  const std::vector<Case> cases{
      {"namespace refused", ns_path, FakeKubeApi::Patch::Invalid, "db", 1,
       "Failed to ensure namespace 'team a': PATCH " + ns_path +
           ": 422 Unprocessable Entity (Invalid): metadata.name: Invalid value: a lowercase RFC "
           "1123 label"},
      {"namespace answer not an object", ns_path, FakeKubeApi::Patch::Garbage, "db", 1,
       "Failed to ensure namespace 'team a': PATCH " + ns_path +
           ": invalid response: not a JSON object"},
      {"secret conflict", secret_path, FakeKubeApi::Patch::Conflict, "db", 2,
       "Failed to apply secret 'team a/db': PATCH " + secret_path +
           ": 409 Conflict: Apply failed with 1 conflict"},
      {"secret answer of another kind", secret_path, FakeKubeApi::Patch::WrongKind, "db", 2,
       "Failed to apply secret 'team a/db': PATCH " + secret_path +
           ": invalid response: expected a v1 Secret"},
      {"empty secret name", secret_path, FakeKubeApi::Patch::Echo, "", 1,
       "Failed to apply secret 'team a/': Empty name for secrets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKubeApi api;
    api.set_patch(c.failing_path, c.answer);
    // The data carries a password value. The exact chain comparison below shows it never appears
    // in the error.
    const SecretSpec spec{"team a", c.name, SecretType::Opaque, std::nullopt, {}, {}};
    const auto applied = apply_chart_secret(secret_client(api), spec, {{"password", "pw"}});
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(applied.error().chain(), c.error);
    EXPECT_EQ(api.requests().size(), c.requests);
  }
  // An empty namespace name is refused before any request is made, so the server's log stays
  // empty.
  FakeKubeApi api;
  const SecretSpec unnamed{"", "db", SecretType::Opaque, std::nullopt, {}, {}};
  const auto refused = apply_chart_secret(secret_client(api), unnamed, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().chain(), "Failed to ensure namespace '': Empty name for namespaces");
  EXPECT_TRUE(api.requests().empty());
}

}  // namespace
}  // namespace tessaly::product

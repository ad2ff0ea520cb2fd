// Namespace labels against the loopback API server: the request, the log line, and the flat
// error of every way the call can fail.

#include "commons/executors/tasks/product/apply/namespace_label.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apply_fixture.h"
#include "testing/log_capture.h"

namespace tessaly::product {
namespace {

using testing::FakeKubeApi;

// Builds a context from an empty config and state dir whose only state is the cluster record.
// Passing nullopt gives a context with no cluster, for the not-found case.
InstallContext labelling_context(std::optional<config::KubernetesCluster> cluster) {
  InstallContext context(config::Config{}, StateDir(std::string()));
  context.state.kubernetes_cluster = std::move(cluster);
  return context;
}

// One server and one log capture serve both names, so the two requests accumulate in call order.
TEST(NamespaceLabel, AppliesTheLabelUnderItsOwnManager) {
  FakeKubeApi api;
  const tessaly::test::LogCapture log;
  const InstallContext context = labelling_context(test::api_cluster(api));
  // "a b%" checks that both the space and the percent sign are percent-encoded in the path, as %20
  // and %25.
  for (const char* name : {"tessaly-system", "a b%"}) {
    const auto labelled = ensure_namespace_label(name, context);
    ASSERT_TRUE(labelled.has_value()) << labelled.error().chain();
  }
  const auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target,
            "/api/v1/namespaces/tessaly-system?force=true&fieldManager=installer-namespace-label");
  // The apply body carries only the replication label under metadata.labels, with keys in sorted
  // order. It uses its own field manager, distinct from the secret provider's.
  EXPECT_EQ(requests[0].body, R"({"apiVersion":"v1","kind":"Namespace","metadata":{"labels":)"
                              R"({"secret-replicator.tessaly.io/tls-replicate-here":"true"},)"
                              R"("name":"tessaly-system"}})");
  EXPECT_EQ(test::header_of(requests[0], "Content-Type"), "application/apply-patch+yaml");
  EXPECT_EQ(requests[1].target,
            "/api/v1/namespaces/a%20b%25?force=true&fieldManager=installer-namespace-label");
  // Only the first name's success line is checked, and it must appear exactly once.
  EXPECT_EQ(log.count_exact("INFO ✓ Ensured namespace 'tessaly-system' with label "
                            "'secret-replicator.tessaly.io/tls-replicate-here=true'"),
            1U);
}

// The cases share one server, so each case compares the request count against what came before it.
// Each failure must be one flat message with no nested causes; the empty-name case sends no
// request.
TEST(NamespaceLabel, FailsWithOneFlatMessage) {
  FakeKubeApi api;
  const std::string label = "'secret-replicator.tessaly.io/tls-replicate-here=true'";
  struct Case {
    const char* what;
    std::optional<FakeKubeApi::Patch> answer;  // none: the name is empty
    std::string error;
  };
  const std::vector<Case> cases{
      {"refused name", FakeKubeApi::Patch::Invalid,
       "Failed to ensure namespace 'n' with label " + label +
           ": PATCH /api/v1/namespaces/n: 422 Unprocessable Entity (Invalid): metadata.name: "
           "Invalid "
           "value: a lowercase RFC 1123 label"},
      {"answer of another kind", FakeKubeApi::Patch::WrongKind,
       "Failed to ensure namespace 'n' with label " + label +
           ": PATCH /api/v1/namespaces/n: invalid response: expected a v1 Namespace"},
      {"empty name", std::nullopt,
       "Failed to ensure namespace '' with label " + label + ": Empty name for namespaces"},
  };
  const InstallContext context = labelling_context(test::api_cluster(api));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = api.requests().size();
    // The bad answer is only set up when a request is expected. The empty-name case never reaches
    // the server.
    if (c.answer) api.set_patch("/api/v1/namespaces/n", *c.answer);
    const auto labelled = ensure_namespace_label(c.answer ? "n" : "", context);
    ASSERT_FALSE(labelled.has_value());
    EXPECT_EQ(labelled.error().chain(), c.error);
    EXPECT_TRUE(labelled.error().causes().empty());
    // Each failing name adds exactly one request, and the empty name adds none.
    EXPECT_EQ(api.requests().size(), before + (c.answer ? 1 : 0));
  }

  // With no cluster in the state, the call fails before any client exists. It gives a fixed
  // message with no prefix.
  const auto no_cluster = ensure_namespace_label("n", labelling_context(std::nullopt));
  ASSERT_FALSE(no_cluster.has_value());
  EXPECT_EQ(no_cluster.error().chain(), "Kubernetes cluster not found in context");
  // A copy of the cluster record points its CA at a missing file, so client creation fails. The
  // expected chain repeats the same phrase at two levels.
  auto unreadable = test::api_cluster(api);
  std::get<config::KubernetesAuthMethod::ServiceAccountToken>(unreadable.auth_method.value)
      .ca_cert = "/nonexistent/ca.pem";
  const auto no_client = ensure_namespace_label("n", labelling_context(unreadable));
  ASSERT_FALSE(no_client.has_value());
  EXPECT_EQ(no_client.error().chain(),
            "Failed to create Kubernetes client: Failed to create Kubernetes client");
}

}  // namespace
}  // namespace tessaly::product

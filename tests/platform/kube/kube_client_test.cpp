// KubeClient against the loopback stand-in of the API: credentials, TLS, path prefix, proxy and
// TLS server name; what creation refuses; the version document; access-review batches;
// server-side apply.
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kube/kube_client.h"
#include "testing/fake_kube_api.h"
#include "testing/recording_proxy.h"
#include "testing/test_pki.h"

namespace tessaly::kube {
namespace {

using namespace std::chrono_literals;
using testing::FakeKubeApi;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TestPki;

// Each request that reaches the server must carry exactly this User-Agent, as
// CredentialsTlsPrefixAndProxy checks.
constexpr const char* k_user_agent = "tessaly-installer-cli/0.0.0-test";

// Pairs PEM text with its file path, which error messages quote as where the material came from.
PemMaterial pem_of(const std::filesystem::path& path) {
  return {testing::read_pem(path), path.string()};
}

// Same as pem_of, for a private key held in a SecretString.
SecretPemMaterial key_of(const std::filesystem::path& path) {
  return {SecretString(testing::read_pem(path)), path.string()};
}

// Builds a config that reaches the given fake API and trusts the test CA but has no credentials;
// each test adds its own.
KubeClientConfig trusting_config(const FakeKubeApi& api) {
  KubeClientConfig config;
  config.server = api.url();
  config.certificate_authority = pem_of(TestPki::get().ca.cert);
  return config;
}

// stall defaults to 295 seconds. StalledReplyEndsAtTheStallLimit passes 1 second so a hanging
// reply fails quickly.
KubeClient client_for(const KubeClientConfig& config, std::chrono::seconds stall = 295s) {
  auto client = KubeClient::create(config, {.user_agent = k_user_agent, .stall_timeout = stall});
  EXPECT_TRUE(client.has_value()) << client.error().chain();
  return std::move(client).value();
}

// httplib::Headers is a multimap, so equal_range gathers every value of a repeated header. Tests
// can then check both presence and count, such as one Impersonate-Group header per group.
std::vector<std::string> header_values(const httplib::Headers& headers, const std::string& name) {
  std::vector<std::string> values;
  const auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

// Each case starts from trusting_config for its server and applies one change. It then either
// reads version 1.31 or fails with an error that starts with the listed text and has no nested
// causes.
TEST(KubeClientRequests, CredentialsTlsPrefixAndProxy) {
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  FakeKubeApi prefixed("/prefix");
  const testing::RecordingProxy proxy;
  struct Case {
    const char* name;
    const FakeKubeApi* server;
    std::function<void(KubeClientConfig&)> setup;
    std::string error;  // empty: the version is read
    std::string authorization;
    std::string client_name;
  };
  const std::string version_url = api.url() + "/version";
  // Refusals from the server name only the path, as in "GET /version: 401", while TLS and proxy
  // failures name the full URL. The basic case expects the header built from the fake API's user
  // and password.
  const std::vector<Case> cases{
      {"token", &api, [](auto& c) { c.bearer_token = SecretString(FakeKubeApi::k_token); }, "",
       "Bearer test-token", ""},
      {"basic", &api,
       [](auto& c) {
         c.basic_auth =
             BasicAuth{FakeKubeApi::k_basic_user, SecretString(FakeKubeApi::k_basic_password)};
       },
       "", "Basic YWRtaW46czNjcmV0", ""},
      {"client certificate chain", &api,
       [&](auto& c) {
         c.client_certificate = pem_of(pki.client.cert);
         c.client_key = key_of(pki.client.key);
       },
       "", "", TestPki::k_client_name},
      {"no credentials", &api, [](auto&) {}, "GET /version: 401 Unauthorized: Unauthorized", "",
       ""},
      {"unknown token", &api, [](auto& c) { c.bearer_token = SecretString("nope"); },
       "GET /version: 401 Unauthorized: Unauthorized", "Bearer nope", ""},
      {"unrelated CA", &api,
       [&](auto& c) {
         c.certificate_authority = pem_of(pki.other_ca.cert);
         c.bearer_token = SecretString(FakeKubeApi::k_token);
       },
       "GET " + version_url + ": SSL certificate problem", "", ""},
      {"no verification", &api,
       [](auto& c) {
         // The CA is cleared and verification is turned off, and the token must still reach the
         // server.
         c.certificate_authority.reset();
         c.insecure_skip_tls_verify = true;
         c.bearer_token = SecretString(FakeKubeApi::k_token);
       },
       "", "Bearer test-token", ""},
      {"path prefix", &prefixed,
       [&](auto& c) {
         // The trailing slash on the prefixed URL must still yield /prefix/version, with no
         // doubled slash.
         c.server = prefixed.url() + "/";
         c.bearer_token = SecretString(FakeKubeApi::k_token);
       },
       "", "Bearer test-token", ""},
      {"tls server name", &api,
       [](auto& c) {
         c.tls_server_name = TestPki::k_server_alt_name;
         c.bearer_token = SecretString(FakeKubeApi::k_token);
       },
       "", "Bearer test-token", ""},
      {"proxy", &api, [&](auto& c) { c.proxy_url = proxy.url(); },
       "GET " + version_url + ": CONNECT tunnel failed, response 403", "", ""},
  };
  for (const Case& c : cases) {
    KubeClientConfig config = trusting_config(*c.server);
    c.setup(config);
    // Comparing the request count before and after the call tells whether the case got as far as
    // HTTP. A TLS or proxy failure adds no entry.
    const std::size_t seen_before = c.server->requests().size();
    const auto version = client_for(config).get_version();
    if (c.error.empty()) {
      ASSERT_TRUE(version.has_value()) << c.name << ": " << version.error().chain();
      EXPECT_EQ(version->major, "1") << c.name;
      EXPECT_EQ(version->minor, "31") << c.name;
    } else {
      ASSERT_FALSE(version.has_value()) << c.name;
      EXPECT_THAT(version.error().chain(), StartsWith(c.error)) << c.name;
      // The failure is one flat error with no nested causes under it.
      EXPECT_TRUE(version.error().causes().empty()) << c.name;
    }
    const auto seen = c.server->requests();
    if (seen.size() == seen_before) continue;  // refused before HTTP
    const auto& request = seen.back();
    EXPECT_EQ(request.target, c.server == &prefixed ? "/prefix/version" : "/version") << c.name;
    EXPECT_EQ(request.client_name, c.client_name) << c.name;
    EXPECT_EQ(header_values(request.headers, "Authorization"),
              c.authorization.empty() ? std::vector<std::string>{}
                                      : std::vector<std::string>{c.authorization})
        << c.name;
    // Every request that reached the server carries exactly one User-Agent and one Accept header.
    EXPECT_EQ(header_values(request.headers, "User-Agent"), std::vector<std::string>{k_user_agent});
    EXPECT_EQ(header_values(request.headers, "Accept"),
              std::vector<std::string>{"application/json"});
  }
  // Only the proxy case used the recording proxy, so it saw exactly one CONNECT, to the API's
  // loopback port.
  EXPECT_EQ(proxy.lines(),
            std::vector<std::string>{fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1", api.port())});
}

TEST(KubeClientRequests, ReachesTheApiOnAnAddressAndPortOfTheTestsChoosing) {
  // The API's usual port on a random loopback address; another one where that is taken.
  std::mt19937 random(std::random_device{}());
  // Octets from 1 to 254 keep each part off 0 and 255.
  std::uniform_int_distribution<int> octet(1, 254);
  std::unique_ptr<FakeKubeApi> api;
  // Up to 20 tries. The loop stops once a server has started, and each new try replaces the
  // previous server that failed to start.
  for (int attempt = 0; attempt < 20 && !(api && api->started()); ++attempt) {
    const std::string address =
        fmt::format("127.{}.{}.{}", octet(random), octet(random), octet(random));
    api = std::make_unique<FakeKubeApi>("", address, 6443);
  }
  ASSERT_TRUE(api && api->started());
  // The port in the URL is the requested 6443, not one chosen by the system.
  EXPECT_THAT(api->url(), ::testing::EndsWith(":6443"));
  KubeClientConfig config = trusting_config(*api);
  config.bearer_token = SecretString(FakeKubeApi::k_token);
  const auto version = client_for(config).get_version();
  ASSERT_TRUE(version.has_value()) << version.error().chain();
  EXPECT_EQ(version->minor, "31");
}

// Impersonate-User is sent once and Impersonate-Group once per group, in the configured order,
// rather than joined into one header.
TEST(KubeClientRequests, ImpersonationHeadersOnePerGroup) {
  FakeKubeApi api;
  KubeClientConfig config = trusting_config(api);
  config.bearer_token = SecretString(FakeKubeApi::k_token);
  config.impersonate_user = "jane";
  config.impersonate_groups = {"developers", "system:authenticated"};
  ASSERT_TRUE(client_for(config).get_version().has_value());
  const auto headers = api.requests().back().headers;
  EXPECT_EQ(header_values(headers, "Impersonate-User"), std::vector<std::string>{"jane"});
  EXPECT_EQ(header_values(headers, "Impersonate-Group"),
            (std::vector<std::string>{"developers", "system:authenticated"}));
}

// Each case puts one bad setting into a config that is otherwise valid, so create fails before any
// connection. Errors are compared by prefix because some carry a library message after it.
TEST(KubeClientCreation, RefusesUnusableSettingsBeforeAnyRequest) {
  const TestPki& pki = TestPki::get();
  const std::string ca = pki.ca.cert.string();
  const std::string cert = pki.client.cert.string();
  const std::string key = pki.client.key.string();
  const struct {
    const char* name;
    std::function<void(KubeClientConfig&)> setup;
    std::string error;
  } cases[] = {
      {"no scheme", [](auto& c) { c.server = "127.0.0.1:6443"; },
       "Invalid server URL '127.0.0.1:6443': "},
      {"other scheme", [](auto& c) { c.server = "ftp://127.0.0.1"; },
       "Invalid server URL 'ftp://127.0.0.1': unsupported scheme"},
      {"bad proxy", [](auto& c) { c.proxy_url = "gopher://proxy:70"; },
       "Invalid proxy URL: unsupported scheme"},
      {"CA without a certificate",
       [&](auto& c) {
         // Text with no PEM certificate in it fails to load, and the error quotes the path given
         // with the material.
         c.certificate_authority = PemMaterial{"x", ca};
       },
       "Failed to load the CA certificates from " + ca + ": no certificate found"},
      {"key of another certificate",
       [&](auto& c) {
         c.client_certificate = pem_of(pki.client.cert);
         // The CA's key is a real key, but it does not pair with the client certificate.
         c.client_key = key_of(pki.ca.key);
       },
       "The client key from " + pki.ca.key.string() +
           " does not match the client certificate from " + cert},
      {"key that is no key",
       [&](auto& c) {
         c.client_certificate = pem_of(pki.client.cert);
         c.client_key = SecretPemMaterial{SecretString("junk"), key};
       },
       "Failed to load the client key from " + key + ": "},
      {"certificate without key", [&](auto& c) { c.client_certificate = pem_of(pki.client.cert); },
       "The client certificate from " + cert + " has no client key"},
      {"token splitting a header", [](auto& c) { c.bearer_token = SecretString("abc\r\nX: y"); },
       "The bearer token contains a control character"},
      {"group splitting a header",
       [](auto& c) {
         c.impersonate_groups = {"ok", "a\nb"};
       },
       "The impersonated group contains a control character"},
  };
  for (const auto& c : cases) {
    KubeClientConfig config;
    config.server = "https://127.0.0.1:6443";
    c.setup(config);
    const auto client = KubeClient::create(config, {.user_agent = k_user_agent});
    ASSERT_FALSE(client.has_value()) << c.name;
    EXPECT_THAT(client.error().chain(), StartsWith(c.error)) << c.name;
  }
}

// The version fields must be JSON strings when present. Missing fields read as empty texts, a
// number is refused, and a body that is not an object is refused without quoting the body.
TEST(KubeClientRequests, VersionDocumentFieldsAreTexts) {
  FakeKubeApi api;
  KubeClientConfig config = trusting_config(api);
  config.bearer_token = SecretString(FakeKubeApi::k_token);
  const KubeClient client = client_for(config);
  const struct {
    std::string body;
    std::string major, minor, error;
  } cases[] = {
      {R"({"major":"1","minor":"31+","gitVersion":"v1.31.0"})", "1", "31+", ""},
      {"{}", "", "", ""},
      {R"({"major":1,"minor":"31"})", "", "",
       "GET /version: invalid response: `major` is not a string"},
      {"[]", "", "", "GET /version: invalid response: not a JSON object"},
      {"secret-looking text", "", "", "GET /version: invalid response: not a JSON object"},
  };
  for (const auto& c : cases) {
    // The same client is reused, and only the body the fake API returns changes between cases.
    api.set_version_body(c.body);
    const auto version = client.get_version();
    if (!c.error.empty()) {
      ASSERT_FALSE(version.has_value()) << c.body;
      EXPECT_EQ(version.error().chain(), c.error);
      continue;
    }
    ASSERT_TRUE(version.has_value()) << c.body << ": " << version.error().chain();
    EXPECT_EQ(version->major, c.major);
    EXPECT_EQ(version->minor, c.minor);
  }
}

// The fake API never answers /version. With a 1-second stall limit, the call fails with an error
// that names the full URL and says the transfer is too slow.
TEST(KubeClientRequests, StalledReplyEndsAtTheStallLimit) {
  FakeKubeApi api;
  api.hang_version();
  KubeClientConfig config = trusting_config(api);
  config.bearer_token = SecretString(FakeKubeApi::k_token);
  const auto version = client_for(config, 1s).get_version();
  ASSERT_FALSE(version.has_value());
  EXPECT_THAT(version.error().chain(), StartsWith("GET " + api.url() + "/version: "));
  EXPECT_THAT(version.error().chain(), HasSubstr("too slow"));
}

// set_review makes the fake API answer chosen reviews as denied, without a status, with an HTTP
// error, or never. nodes/get is not configured and is answered as allowed.
TEST(KubeClientReviews, AnswersArriveAsTheyComeAndAnErrorCanStopTheRest) {
  FakeKubeApi api;
  api.set_review("", "pods", "list", FakeKubeApi::Review::Denied);
  api.set_review("apps", "deployments", "get", FakeKubeApi::Review::NoStatus);
  api.set_review("batch", "jobs", "get", FakeKubeApi::Review::HttpError);
  api.set_review("batch", "jobs", "list", FakeKubeApi::Review::Hang);
  KubeClientConfig config = trusting_config(api);
  config.bearer_token = SecretString(FakeKubeApi::k_token);
  const KubeClient client = client_for(config);

  const std::vector<AccessReview> answered{
      {"", "nodes", "get"}, {"", "pods", "list"}, {"apps", "deployments", "get"}};
  std::map<std::size_t, std::string> outcomes;
  // The callback gets each answer with its index into the request list. A reply without a status
  // counts as denied, as index 2 shows.
  const auto done = client.submit_access_reviews(answered, [&](std::size_t i, Result<bool> r) {
    outcomes[i] = r ? (*r ? "allowed" : "denied") : r.error().chain();
    return BatchStep::Continue;
  });
  ASSERT_TRUE(done.has_value()) << done.error().chain();
  EXPECT_EQ(outcomes,
            (std::map<std::size_t, std::string>{{0, "allowed"}, {1, "denied"}, {2, "denied"}}));
  // Each review goes as its own JSON POST to the selfsubjectaccessreviews path, as the first
  // recorded request shows.
  const auto first = api.requests().front();
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/apis/authorization.k8s.io/v1/selfsubjectaccessreviews");
  EXPECT_EQ(header_values(first.headers, "Content-Type"),
            std::vector<std::string>{"application/json"});
  // The body holds one review with group, resource and verb in that order and an empty metadata
  // object. Contains is used because the order of requests within a batch is not checked.
  const std::string review_of_nodes =
      R"({"apiVersion":"authorization.k8s.io/v1","kind":"SelfSubjectAccessReview",)"
      R"("metadata":{},"spec":{"resourceAttributes":{"group":"","resource":"nodes","verb":"get"}}})";
  EXPECT_THAT(api.requests(),
              ::testing::Contains(::testing::Field(&FakeKubeApi::Recorded::body, review_of_nodes)));

  // The error ends the batch while another review still hangs; that one is never reported.
  const std::vector<AccessReview> failing{{"batch", "jobs", "list"}, {"batch", "jobs", "get"}};
  std::vector<std::string> reported;
  const auto stopped = client.submit_access_reviews(failing, [&](std::size_t, Result<bool> r) {
    reported.push_back(r ? "answer" : r.error().chain());
    // Returning Stop on the error ends the batch. submit still succeeds, and the hanging jobs/list
    // answer never reaches the callback.
    return r ? BatchStep::Continue : BatchStep::Stop;
  });
  ASSERT_TRUE(stopped.has_value()) << stopped.error().chain();
  EXPECT_EQ(reported,
            std::vector<std::string>{"POST /apis/authorization.k8s.io/v1/selfsubjectaccessreviews: "
                                     "403 Forbidden: selfsubjectaccessreviews is forbidden"});

  // A second thread requests stop after 100 ms while the only review hangs. submit then fails with
  // a cancelled error that names the full URL, where the HTTP refusal above names only the path.
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  const auto cancelled = client.submit_access_reviews(
      std::vector<AccessReview>{{"batch", "jobs", "list"}},
      [](std::size_t, Result<bool>) { return BatchStep::Continue; }, stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().chain(), "POST " + api.url() +
                                           "/apis/authorization.k8s.io/v1/"
                                           "selfsubjectaccessreviews: cancelled");
}

// object_path builds the path and percent-encodes the space in the name as %20. The PATCH carries
// force=true, the field manager, the body unchanged and the apply-patch YAML content type. The
// object the fake API returns comes back parsed and equals the body.
TEST(KubeClientApply, PatchesWithForceAndFieldManagerAndReturnsTheObject) {
  FakeKubeApi api;
  KubeClientConfig config = trusting_config(api);
  config.client_certificate = pem_of(TestPki::get().client.cert);
  config.client_key = key_of(TestPki::get().client.key);
  const KubeClient client = client_for(config);
  const auto path = object_path("/api/v1", "ns-1", "secrets", "db pass");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, "/api/v1/namespaces/ns-1/secrets/db%20pass");
  // Keys as the caller wrote them.
  const std::string body =
      R"({"apiVersion":"v1","kind":"Secret","metadata":{"name":"db pass"},"stringData":{"p":"x"}})";
  const auto applied = client.server_side_apply(*path, "installer-secret-provider", body);
  ASSERT_TRUE(applied.has_value()) << applied.error().chain();
  EXPECT_EQ(*applied, nlohmann::json::parse(body));
  const auto request = api.requests().back();
  EXPECT_EQ(request.method, "PATCH");
  EXPECT_EQ(request.target,
            "/api/v1/namespaces/ns-1/secrets/db%20pass?force=true&fieldManager=installer-secret-"
            "provider");
  EXPECT_EQ(request.body, body);
  EXPECT_EQ(header_values(request.headers, "Content-Type"),
            std::vector<std::string>{"application/apply-patch+yaml"});

  // An empty name is refused. Passing std::nullopt for the namespace passes the namespace check,
  // while an empty string fails it.
  EXPECT_EQ(object_path("/api/v1", std::nullopt, "namespaces", "").error().chain(),
            "Empty name for namespaces");
  EXPECT_EQ(object_path("/api/v1", "", "secrets", "s").error().chain(),
            "Empty namespace for secrets");

  // A refusal names the status, the Status reason when it tells more, and the Status message.
  const std::string refused = "/api/v1/namespaces/r";
  api.set_patch(refused + "/secrets/invalid", FakeKubeApi::Patch::Invalid);
  api.set_patch(refused + "/secrets/conflict", FakeKubeApi::Patch::Conflict);
  // The configmap path is not configured and gets a bare 404 with nothing after it. The 422 case
  // adds its reason in parentheses before the Status message, while the 409 case goes straight to
  // the message.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"/api/v1/namespaces/a/configmaps/b", "404 Not Found"},
      {refused + "/secrets/invalid",
       "422 Unprocessable Entity (Invalid): metadata.name: Invalid value: a lowercase RFC 1123 "
       "label"},
      {refused + "/secrets/conflict", "409 Conflict: Apply failed with 1 conflict"},
  };
  for (const auto& [target, error] : refusals) {
    const auto outcome = client.server_side_apply(target, "m", "{}");
    ASSERT_FALSE(outcome.has_value()) << target;
    EXPECT_EQ(outcome.error().chain(), "PATCH " + target + ": " + error);
  }
}

}  // namespace
}  // namespace tessaly::kube

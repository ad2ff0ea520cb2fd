// The libcurl transport's request forms and per-request settings against loopback servers:
// methods with raw bodies, TLS material (CA, client certificate chain, no verification), an
// explicit proxy or none whatever the environment says, and connecting elsewhere than the URL's
// host while TLS checks the URL's name.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/http/client.h"
#include "testing/fake_kube_api.h"
#include "testing/loopback_server.h"
#include "testing/recording_proxy.h"
#include "testing/test_pki.h"

namespace tessaly::http {
namespace {

using testing::FakeKubeApi;
using ::testing::HasSubstr;
using testing::read_pem;
using testing::TestPki;

// Builds TLS settings that trust the CA read from ca. With with_client, it also adds the test
// client's certificate and its key, the key held in a SecretString.
std::shared_ptr<const TlsSettings> trusting(const std::filesystem::path& ca, bool with_client) {
  auto tls = std::make_shared<TlsSettings>();
  tls->ca_pem = read_pem(ca);
  if (with_client) {
    tls->client_cert_pem = read_pem(TestPki::get().client.cert);
    tls->client_key_pem = SecretString(read_pem(TestPki::get().client.key));
  }
  return tls;
}

// A loopback server records the method, Content-Type and body of each request. The client must
// pass each of them through unchanged, including the JSON key order and an empty body and type for
// DELETE.
TEST(TransportRequests, MethodsSendTheirBodiesByteForByte) {
  struct Seen {
    std::string method, type, body;
  };
  std::vector<Seen> seen;
  test::LoopbackServer server;
  const auto record = [&](const httplib::Request& req, httplib::Response& res) {
    seen.push_back({req.method, req.get_header_value("Content-Type"), req.body});
    res.set_content("{}", "application/json");
  };
  server.routes().Post("/thing", record).Put("/thing", record).Patch("/thing", record);
  server.routes().Delete("/thing", record);
  server.start();
  Options options;
  // Plain http is allowed and proxy is set to empty, which means no proxy, so the loopback server
  // is reached directly.
  options.protocols = "http";
  options.proxy = "";
  const Client client(options);
  // Keys in the caller's order, not sorted.
  const std::string body = R"({"zeta":1,"alpha":{"b":2,"a":3}})";
  const struct {
    Method method;
    std::string body;
    std::string type;
  } cases[] = {{Method::Post, body, "application/json"},
               {Method::Put, body, "application/json"},
               {Method::Patch, body, "application/apply-patch+yaml"},
               {Method::Delete, "", ""}};
  for (const auto& c : cases) {
    const auto response = client.send(c.method, server.url("/thing"), c.body, c.type);
    ASSERT_TRUE(response.has_value()) << response.error().chain();
    EXPECT_EQ(response->status, 200);
  }
  // One recorded entry per case, in case order, so each entry is compared with its case by index.
  ASSERT_EQ(seen.size(), 4u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, method_name(cases[i].method));
    EXPECT_EQ(seen[i].body, cases[i].body) << seen[i].method;
    // An empty expected type means no Content-Type header, since get_header_value returns an empty
    // string when the header is absent.
    EXPECT_EQ(seen[i].type, cases[i].type) << seen[i].method;
  }
}

// Only the TLS settings change between cases. Neither the system store nor an unrelated CA trusts
// the test server's certificate, so those exchanges fail. Trusting the test CA, or turning
// verification off, reaches the server; it answers 401 without a client certificate and 200 with
// one.
TEST(TransportRequests, TlsMaterialDecidesTrustAndIdentity) {
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  auto insecure = std::make_shared<TlsSettings>();
  insecure->verify = false;
  const struct {
    const char* name;
    std::shared_ptr<const TlsSettings> tls;
    long status;  // 0: the exchange fails on the certificate
    const char* client_name;
  } cases[] = {
      {"system store", nullptr, 0, ""},
      {"unrelated CA", trusting(pki.other_ca.cert, false), 0, ""},
      {"test CA", trusting(pki.ca.cert, false), 401, ""},
      {"no verification", insecure, 401, ""},
      {"client certificate chain", trusting(pki.ca.cert, true), 200, TestPki::k_client_name},
  };
  for (const auto& c : cases) {
    Options options;
    options.proxy = "";
    options.tls = c.tls;
    const auto response = Client(options).get(api.url() + "/version");
    if (c.status == 0) {
      ASSERT_FALSE(response.has_value()) << c.name;
      EXPECT_THAT(response.error().chain(), HasSubstr("certificate")) << c.name;
      continue;
    }
    ASSERT_TRUE(response.has_value()) << c.name << ": " << response.error().chain();
    EXPECT_EQ(response->status, c.status) << c.name;
    // client_name is the name the server took from the client certificate, and it is empty when
    // none was sent.
    EXPECT_EQ(api.requests().back().client_name, c.client_name) << c.name;
  }
}

// The environment's proxy variables point at a second recording proxy. The client must follow only
// options.proxy: it tunnels through the configured proxy when one is given, goes direct when the
// option is empty, and never uses the environment's proxy.
TEST(TransportRequests, ExplicitProxyOrNoneWhateverTheEnvironmentSays) {
  const testing::RecordingProxy configured;
  const testing::RecordingProxy from_environment;
  FakeKubeApi api;
  // libcurl on its own would use these, and skip any proxy for hosts no_proxy names.
  ::setenv("https_proxy", from_environment.url().c_str(), 1);
  ::setenv("HTTPS_PROXY", from_environment.url().c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1", 1);
  Options options;
  options.tls = trusting(TestPki::get().ca.cert, false);

  options.proxy = configured.url();
  const auto proxied = Client(options).get(api.url() + "/version");
  ASSERT_FALSE(proxied.has_value());
  // The recording proxy refuses the CONNECT with 403, so that status in the error shows the
  // request went through it. Its only recorded line is the tunnel request to the API's port.
  EXPECT_THAT(proxied.error().chain(), HasSubstr("403"));
  EXPECT_EQ(configured.lines(),
            std::vector<std::string>{fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1", api.port())});

  options.proxy = "";
  const auto direct = Client(options).get(api.url() + "/version");
  ASSERT_TRUE(direct.has_value()) << direct.error().chain();
  EXPECT_EQ(direct->status, 401);
  EXPECT_TRUE(from_environment.lines().empty());
  // The variables are removed so they do not reach later tests in the same process.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "no_proxy"}) ::unsetenv(name);
}

TEST(TransportRequests, ConnectsElsewhereWhileTlsChecksTheUrlsName) {
  FakeKubeApi api;
  Options options;
  options.proxy = "";
  options.tls = trusting(TestPki::get().ca.cert, false);
  const std::string name = TestPki::k_server_alt_name;
  const std::string url = fmt::format("https://{}:{}/version", name, api.port());
  options.connect_to = {fmt::format("{}:{}:127.0.0.1:{}", name, api.port(), api.port())};
  const auto response = Client(options).get(url, {{"Authorization", "Bearer test-token"}});
  ASSERT_TRUE(response.has_value()) << response.error().chain();
  EXPECT_EQ(response->status, 200);

  // The same address under a name the certificate does not carry.
  options.connect_to = {fmt::format("other.test:{}:127.0.0.1:{}", api.port(), api.port())};
  const auto wrong_name =
      Client(options).get(fmt::format("https://other.test:{}/version", api.port()));
  ASSERT_FALSE(wrong_name.has_value());
  EXPECT_THAT(wrong_name.error().chain(), HasSubstr("other.test"));
}

}  // namespace
}  // namespace tessaly::http

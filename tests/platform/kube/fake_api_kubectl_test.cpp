// The real kubectl reaches the API stand-in with a token and with a client certificate, so the
// stand-in answers as an API server would for the tools the installer runs. Skipped where
// kubectl is absent.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_kube_api.h"
#include "testing/kubectl.h"
#include "testing/temp_tree.h"
#include "testing/test_pki.h"

namespace tessaly::kube {
namespace {

using testing::FakeKubeApi;
using testing::TestPki;

TEST(FakeKubeApiWithKubectl, TokenAndCertificateUsersReadTheVersion) {
  if (!testing::kubectl_available()) GTEST_SKIP() << "kubectl is not on PATH";
  const TestPki& pki = TestPki::get();
  FakeKubeApi api;
  const testing::TempTree dir("kubectl-fake");
  const struct {
    const char* name;
    std::string user;
  } cases[] = {
      {"token", std::string("token: ") + FakeKubeApi::k_token},
      {"certificate", "client-certificate: " + pki.client.cert.string() +
                          "\n    client-key: " + pki.client.key.string()},
  };
  for (const auto& c : cases) {
    const auto kubeconfig = dir.path() / (std::string(c.name) + ".yaml");
    std::ofstream(kubeconfig) << "apiVersion: v1\nkind: Config\nclusters:\n- name: fake\n"
                              << "  cluster:\n    server: " << api.url()
                              << "\n    certificate-authority: " << pki.ca.cert.string()
                              << "\nusers:\n- name: u\n  user:\n    " << c.user
                              << "\ncontexts:\n- name: c\n  context:\n    cluster: fake\n"
                              << "    user: u\ncurrent-context: c\n";
    const auto outcome = testing::run_kubectl(kubeconfig, {"get", "--raw", "/version"});
    ASSERT_TRUE(outcome.success()) << c.name << ": " << outcome.stderr_text;
    EXPECT_EQ(nlohmann::json::parse(outcome.stdout_text)["minor"], "31") << c.name;
    EXPECT_EQ(api.requests().back().client_name,
              std::string(c.name) == "certificate" ? TestPki::k_client_name : "")
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly::kube
